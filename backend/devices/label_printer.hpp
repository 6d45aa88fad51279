#pragma once
// Label printing: one TSPL label program per passed part, sent to the printer's serial line.
#include <string>

#include "common/result.hpp"
#include "devices/serial_commands.hpp"

namespace label_printer {

Result<void> printcode(const serial_ports::StoredPorts& stored_ports, const std::string& size, const std::string& des,
                       const std::string& qrdata, const std::string& datee, const std::string& fc,
                       const std::string& wo, const std::string& sno);

}  // namespace label_printer
