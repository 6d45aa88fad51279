#pragma once
// The `gpio` subcommands: drive and list the simulated GPIO lines in DIR/gpio.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace cell_sim {

// The folder of the line files inside a cell folder.
std::filesystem::path gpio_dir(const std::filesystem::path& cell_dir);

// Creates DIR/gpio with the station's two inputs (23 cycle start, 24 rejection
// bin) at low, as their pull-down resistors hold them, unless already present.
std::expected<void, std::string> prepare_gpio(const std::filesystem::path& cell_dir);

// Runs `set LINE 0|1`, `pulse LINE MS` or `show`; returns the exit status.
int gpio_command(const std::filesystem::path& cell_dir, const std::vector<std::string>& args);

}  // namespace cell_sim
