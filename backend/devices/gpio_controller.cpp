/*
 * Picks the GPIO controller that the settings file names, and builds the error texts that every
 * controller shares.
 */
#include "devices/gpio_controller.hpp"

#include "devices/gpio_chip.hpp"
#include "devices/gpio_sim.hpp"

namespace gpio_lines {

namespace {
// The first chip of the board; its lines carry the SoC's GPIO numbers.
constexpr const char* default_chip = "gpiochip0";
}  // namespace

Result<std::unique_ptr<GpioController>> open_gpio_controller(const StationSettings& station_settings) {
    auto settings = station_settings.file();
    if (!settings) return fail(controller_error("GPIO controller", settings.error()));
    const auto chip = settings->get("gpio", "chip");
    // The result is an optional path inside a Result: an error fails at once, and an empty
    // optional means no simulated folder is set.
    const auto folder = settings->absolute_path("gpio", "simulated");
    if (!folder) return fail(controller_error("GPIO controller", folder.error()));
    const auto& simulated = *folder;
    if (chip && simulated)
        return fail(controller_error("GPIO controller", "the settings file " + settings->path() +
                                                            " names both [gpio] chip and [gpio] simulated; keep one"));
    // With only simulated set, the folder is used; with neither key set, the chip defaults to
    // gpiochip0.
    if (simulated) return open_gpio_folder(*simulated);
    return open_gpio_chip(chip.value_or(default_chip));
}

std::string controller_error(const std::string& controller, const std::string& reason) {
    return "Cannot open " + controller + ": " + reason;
}

std::string line_error(const std::string& action, unsigned number, const std::string& controller,
                       const std::string& reason) {
    return "Cannot " + action + " GPIO line " + std::to_string(number) + " on " + controller + ": " + reason;
}

}  // namespace gpio_lines
