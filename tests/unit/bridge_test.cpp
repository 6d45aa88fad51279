#include <gtest/gtest.h>

#include <future>

#include "bridge/command_table.hpp"
#include "bridge/dispatcher.hpp"

TEST(Bridge, Placeholder) { SUCCEED(); }
