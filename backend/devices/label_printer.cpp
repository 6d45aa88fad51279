/*
 * Prints one label. It logs the request, reads the stored port names and opens the printer port
 * with the label_printing profile. It then picks the layout from `size` and writes each program
 * line followed by CR LF. The port closes when `port` leaves scope.
 */
#include "devices/label_printer.hpp"

#include "common/diagnostics.hpp"
#include "devices/serial_commands.hpp"
#include "devices/label_layouts.hpp"
#include "devices/serial_port.hpp"

namespace label_printer {

// Sends one label program to the printer. Nothing is read back: the printer never answers.
Result<void> printcode(const serial_ports::StoredPorts& stored_ports, const std::string& size, const std::string& des,
                       const std::string& qrdata, const std::string& datee, const std::string& fc,
                       const std::string& wo, const std::string& sno) {
    print_line("Received print request!");
    // `des` is only logged; it does not go onto the label.
    print_line("Description (Part No): " + des);
    print_line("QR Data: " + qrdata);
    print_line("Date: " + datee);

    auto ports = stored_ports();
    if (!ports) return fail(ports.error());
    print_line("Using tavrin port: " + ports->tavrin_port);
    print_line("Using printer port: " + ports->printer_port);

    auto port = serial::Port::open(ports->printer_port, serial::label_printing);
    if (!port) {
        print_line("Failed to open printer port: " + port.error());
        return fail("Failed to open printer port: " + port.error());
    }

    const auto layout = label_layouts::choose_layout(size);
    // The braces fill LabelValues by position, so the argument order must follow its members:
    // qrdata, datee, fc, wo, sno.
    for (const std::string& line : label_layouts::label_lines(layout, {qrdata, datee, fc, wo, sno})) {
        print_line("Sending command: " + line);
        // The first failing write ends the loop, and the later lines are not sent.
        if (auto written = port->write_all(line); !written) return fail(written.error());
        if (auto written = port->write_all("\r\n"); !written) return fail(written.error());
    }
    print_line("All commands sent successfully.");
    return {};
}

}  // namespace label_printer
