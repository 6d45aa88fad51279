#pragma once
// A simulated GPIO controller for machines without GPIO lines: each line is a small file in one
// folder, named by its GPIO number (FOLDER/23), holding "1" (high) or "0" (low) in ASCII with an
// optional trailing line feed. A writer writes a temporary file in the same folder (its name starts
// with a dot) and rename()s it over the line's file, so a reader sees the old or the new level,
// never a partial file. Another process (the simulated cell) drives the inputs and watches the
// outputs the same way. An input whose file does not exist reads low, as its pull-down holds it.
#include <filesystem>
#include <memory>

#include "devices/gpio_controller.hpp"

namespace gpio_lines {

Result<std::unique_ptr<GpioController>> open_gpio_folder(const std::filesystem::path& folder);

}  // namespace gpio_lines
