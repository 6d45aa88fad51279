#include "devices/tester.hpp"
namespace tester {
Result<std::string> write_and_read(const std::string&, const std::string&) { return fail("write_and_read is not built yet"); }
Result<void> write_to_port(const std::string&, const std::string&) { return fail("write_to_port is not built yet"); }
Result<std::string> load_existing_files(const std::string&) { return fail("load_existing_files is not built yet"); }
Result<std::string> test_selected_file(const std::string&, const std::string&) { return fail("test_selected_file is not built yet"); }
Result<std::array<std::string, 2>> load_and_test(const std::string&, const std::string&) { return fail("load_and_test is not built yet"); }
Result<std::string> get_initial_process_message() { return fail("get_initial_process_message is not built yet"); }

}  // namespace tester
