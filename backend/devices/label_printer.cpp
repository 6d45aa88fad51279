#include "devices/label_printer.hpp"

#include <cstdio>

#include "db/station_settings.hpp"
#include "devices/label_layouts.hpp"
#include "devices/serial_port.hpp"

namespace label_printer {

namespace {

void say(const std::string& text) {
    const std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

// Sends one label program to the printer. Nothing is read back: the printer never answers.
Result<void> printcode(const std::string& size, const std::string& des, const std::string& qrdata,
                       const std::string& datee, const std::string& fc, const std::string& wo, const std::string& sno) {
    say("Received print request!");
    say("Description (Part No): " + des);
    say("QR Data: " + qrdata);
    say("Date: " + datee);

    auto ports = settings::get_port_setting();
    if (!ports) return fail(ports.error());
    const auto& [tavrin_port, printer_port] = *ports;
    say("Using tavrin port: " + tavrin_port);
    say("Using printer port: " + printer_port);

    auto port = serial::Port::open(printer_port, serial::label_printing);
    if (!port) {
        say("Failed to open printer port: " + port.error());
        return fail("Failed to open printer port: " + port.error());
    }

    const auto layout = label_layouts::choose_layout(size);
    for (const std::string& line : label_layouts::label_lines(layout, {qrdata, datee, fc, wo, sno})) {
        say("Sending command: " + line);
        if (auto written = port->write_all(line); !written) return fail(written.error());
        if (auto written = port->write_all("\r\n"); !written) return fail(written.error());
    }
    say("All commands sent successfully.");
    return {};
}

}  // namespace label_printer
