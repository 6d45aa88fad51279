#pragma once
// Commands about the serial lines themselves: listing ports, trial openings, the saved port names.
#include <string>
#include <vector>

#include "common/result.hpp"

namespace serial_ports {

struct SavedPorts {
    std::string tavrin_port;
    std::string printer_port;
};

Result<std::string> list_ports();
Result<std::vector<std::string>> list_serial_ports();
Result<SavedPorts> get_saved_ports();
Result<std::string> connect_tavrin(const std::string& port_name);
Result<std::string> connect_printer(const std::string& port);

}  // namespace serial_ports
