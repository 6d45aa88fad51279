#pragma once
// The run page's tester and printer commands as the command table runs them: each is the device's
// own command, and its failure is counted in the station's health by kind (a lost or missing port;
// a tester that did not answer at all). The answers are the device commands' own.
#include <string>

#include "common/result.hpp"
#include "devices/serial_commands.hpp"
#include "health/metrics.hpp"

namespace device_health {

Result<std::string> write_and_read(health::Metrics& metrics, const std::string& port_name, const std::string& message_content);
Result<void> write_to_port(health::Metrics& metrics, const std::string& port_name, const std::string& message);
Result<std::string> load_existing_files(health::Metrics& metrics, const std::string& port_name);
Result<std::string> connect_tavrin(health::Metrics& metrics, const std::string& port_name);
Result<void> printcode(health::Metrics& metrics, const serial_ports::StoredPorts& stored_ports, const std::string& size,
                       const std::string& des, const std::string& qrdata, const std::string& datee,
                       const std::string& fc, const std::string& wo, const std::string& sno);

}  // namespace device_health
