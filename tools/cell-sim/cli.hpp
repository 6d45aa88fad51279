#pragma once
// The command line of cell-sim:
//   cell-sim run --dir DIR [--programs a,b,c] [--seed N] [--pass-rate R]
//                [--test-ms MS] [--gap-ms MS] [--sockets]
//   cell-sim gpio --dir DIR set LINE 0|1 | pulse LINE MS | show

#include "cell.hpp"

#include <expected>
#include <string>
#include <variant>
#include <vector>

namespace cell_sim {

struct GpioInvocation {
    std::filesystem::path dir;
    std::vector<std::string> args;   // set LINE 0|1, pulse LINE MS or show
};

using Invocation = std::variant<RunOptions, GpioInvocation>;

std::expected<Invocation, std::string> parse_command_line(const std::vector<std::string>& argv);

extern const char* const usage;

}  // namespace cell_sim
