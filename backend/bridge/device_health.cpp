#include "bridge/device_health.hpp"

#include "devices/label_printer.hpp"
#include "devices/tester.hpp"

namespace device_health {

namespace {

// Every failure of these tester commands is the port's: it could not be opened, written or read.
template <class T>
Result<T> port_watched(health::Metrics& metrics, std::string_view device, Result<T> answer) {
    if (!answer) metrics.device_fault(device, health::DeviceFault::port_lost);
    return answer;
}

// An exchange whose reply stayed empty until the limit: the tester did not answer.
Result<std::string> exchange_watched(health::Metrics& metrics, Result<std::string> reply) {
    if (reply && reply->empty()) metrics.device_fault("tester", health::DeviceFault::timeout);
    return port_watched(metrics, "tester", std::move(reply));
}

}  // namespace

Result<std::string> write_and_read(health::Metrics& metrics, const std::string& port_name, const std::string& message_content) {
    return exchange_watched(metrics, tester::write_and_read(port_name, message_content));
}

Result<void> write_to_port(health::Metrics& metrics, const std::string& port_name, const std::string& message) {
    return port_watched(metrics, "tester", tester::write_to_port(port_name, message));
}

Result<std::string> load_existing_files(health::Metrics& metrics, const std::string& port_name) {
    return exchange_watched(metrics, tester::load_existing_files(port_name));
}

Result<std::string> connect_tavrin(health::Metrics& metrics, const std::string& port_name) {
    return port_watched(metrics, "tester", serial_ports::connect_tavrin(port_name));
}

Result<void> printcode(health::Metrics& metrics, const serial_ports::StoredPorts& stored_ports, const std::string& size,
                       const std::string& des, const std::string& qrdata, const std::string& datee,
                       const std::string& fc, const std::string& wo, const std::string& sno) {
    auto printed = label_printer::printcode(stored_ports, size, des, qrdata, datee, fc, wo, sno);
    // The saved port's name comes from the database: its failure is not the printer's.
    if (!printed && stored_ports()) metrics.device_fault("printer", health::DeviceFault::port_lost);
    return printed;
}

}  // namespace device_health
