#pragma once
// Commands about the serial lines themselves: listing ports, trial openings, the saved port names.
#include <functional>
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
// The port names the settings page stored (kept by the station's database, read when asked).
using StoredPorts = std::function<Result<SavedPorts>()>;

Result<SavedPorts> get_saved_ports(const StoredPorts& stored_ports);
Result<std::string> connect_tavrin(const std::string& port_name);
Result<std::string> connect_printer(const std::string& port);

}  // namespace serial_ports
