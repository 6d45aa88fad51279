#include "devices/serial_commands.hpp"
namespace serial_ports {
Result<std::string> list_ports() { return fail("list_ports is not built yet"); }
Result<std::vector<std::string>> list_serial_ports() { return fail("list_serial_ports is not built yet"); }
Result<SavedPorts> get_saved_ports() { return fail("get_saved_ports is not built yet"); }
Result<std::string> connect_tavrin(const std::string&) { return fail("connect_tavrin is not built yet"); }
Result<std::string> connect_printer(const std::string&) { return fail("connect_printer is not built yet"); }

}  // namespace serial_ports
