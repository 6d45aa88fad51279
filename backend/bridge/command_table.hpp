#pragma once
#include <vector>

#include "bridge/command.hpp"

namespace bridge {

// Every command the pages can call. Built once at start-up; never changes.
std::vector<Command> command_table();

}  // namespace bridge
