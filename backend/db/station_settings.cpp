/*
 * Defines the settings calls declared in station_settings.hpp; each one ignores its arguments and
 * returns a failure whose text begins with the call's own name, so nothing is stored or read.
 */
#include "db/station_settings.hpp"
namespace settings {
Result<void> store_port_setting(const std::string&, const std::string&) { return fail("store_port_setting is not built yet"); }
Result<std::array<std::string, 2>> get_port_setting() { return fail("get_port_setting is not built yet"); }
// A get_ call therefore always yields an error, never an array, whatever any store_ call was given
// before.
Result<void> store_rejection_setting(const std::string&, const std::string&, const std::string&) { return fail("store_rejection_setting is not built yet"); }
Result<std::array<std::string, 3>> get_rejection_setting() { return fail("get_rejection_setting is not built yet"); }
Result<void> store_printer_setting(const std::string&, const std::string&) { return fail("store_printer_setting is not built yet"); }
Result<std::array<std::string, 2>> get_printer_setting() { return fail("get_printer_setting is not built yet"); }
Result<void> store_shift_setting(const std::string&, const std::string&, const std::string&, const std::string&) { return fail("store_shift_setting is not built yet"); }
Result<std::array<std::string, 4>> get_shift_setting() { return fail("get_shift_setting is not built yet"); }
Result<void> store_cycle_setting(const std::string&, const std::string&, const std::string&) { return fail("store_cycle_setting is not built yet"); }
Result<std::array<std::string, 3>> get_cycle_setting() { return fail("get_cycle_setting is not built yet"); }
// verify_rejection_password fails for every password as well, so no rejection is approved through
// it.
Result<std::string> verify_rejection_password(const std::string&) { return fail("verify_rejection_password is not built yet"); }

}  // namespace settings
