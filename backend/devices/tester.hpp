/*
 * Declares the tester commands. Each call opens the named port itself, exchanges or sends lines,
 * and closes the port again, so no connection is kept between calls.
 */
#pragma once
// The Tavrin tester's command protocol over its serial line.
#include <array>
#include <string>

#include "common/result.hpp"

namespace tester {

Result<std::string> write_and_read(const std::string& port_name, const std::string& message_content);
Result<void> write_to_port(const std::string& port_name, const std::string& message);
Result<std::string> load_existing_files(const std::string& port_name);
Result<std::string> test_selected_file(const std::string& port_name, const std::string& file_name);
Result<std::array<std::string, 2>> load_and_test(const std::string& port_name, const std::string& file_name);
Result<std::string> get_initial_process_message();

}  // namespace tester
