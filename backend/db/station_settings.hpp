/*
 * Declares a store and get pair for each of the port, rejection, printer, shift and cycle
 * settings, plus a password check for approving a rejection.
 */
#pragma once
// The five single-row groups of station settings, and the rejection approval by password.
#include <array>
#include <string>

#include "common/result.hpp"

namespace settings {

Result<void> store_port_setting(const std::string& tavrin_port, const std::string& printer_port);
// Each get returns a fixed-size array whose length equals the number of strings its store takes:
// two here, three for rejection and cycle, four for shift.
Result<std::array<std::string, 2>> get_port_setting();
// `both` is passed as a string like every other setting, not as a bool.
Result<void> store_rejection_setting(const std::string& settings_password, const std::string& rejection_bin,
                                     const std::string& both);
Result<std::array<std::string, 3>> get_rejection_setting();
Result<void> store_printer_setting(const std::string& print_size, const std::string& print_type);
Result<std::array<std::string, 2>> get_printer_setting();
Result<void> store_shift_setting(const std::string& start_time, const std::string& end_time,
                                 const std::string& shift_name, const std::string& shift_target);
Result<std::array<std::string, 4>> get_shift_setting();
Result<void> store_cycle_setting(const std::string& cycle, const std::string& cycle_pn, const std::string& rejection);
Result<std::array<std::string, 3>> get_cycle_setting();
Result<std::string> verify_rejection_password(const std::string& password);

}  // namespace settings
