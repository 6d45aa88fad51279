#include "devices/serial_commands.hpp"

#include "devices/serial_enumeration.hpp"
#include "devices/serial_port.hpp"

namespace serial_ports {

Result<std::string> list_ports() {
    auto names = serial::list_port_names();
    if (!names) return fail("Failed to list serial ports: " + names.error());
    if (names->empty()) return fail("No serial ports found");
    std::string joined;
    for (const auto& name : *names) {
        if (!joined.empty()) joined += '\n';
        joined += name;
    }
    return joined;
}

Result<std::vector<std::string>> list_serial_ports() {
    auto names = serial::list_port_names();
    if (!names) return fail("Error: " + names.error());
    return *names;
}

// The same stored row as the settings page reads, as a record.
Result<SavedPorts> get_saved_ports(const StoredPorts& stored_ports) { return stored_ports(); }

// A connection check is a trial opening: the port is closed again at once and nothing is sent.
Result<std::string> connect_tavrin(const std::string& port_name) {
    auto port = serial::Port::open(port_name, serial::tester_check);
    if (!port) return fail("Failed to connect: " + port.error());
    return "Connected to " + port_name;
}

Result<std::string> connect_printer(const std::string& port) {
    auto opened = serial::Port::open(port, serial::printer_check);
    if (!opened) return fail("Failed to connect to Printer: " + opened.error());
    return "Connected to Printer on " + port;
}

}  // namespace serial_ports
