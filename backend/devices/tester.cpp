#include "devices/tester.hpp"

#include <chrono>
#include <thread>

#include "common/diagnostics.hpp"
#include "devices/serial_port.hpp"
#include "devices/tester_reply.hpp"

namespace tester {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds since(Clock::time_point moment) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - moment);
}

Result<serial::Port> open_port(const std::string& port_name, const serial::Profile& profile) {
    auto port = serial::Port::open(port_name, profile);
    if (!port) return fail("Failed to open port '" + port_name + "': " + port.error());
    return port;
}

Result<void> write_line(serial::Port& port, const std::string& line) {
    if (auto written = port.write_all(line); !written) return fail("Failed to write to port: " + written.error());
    return {};
}

// Reads until the tester has been silent for 300 ms, or until the first check after 2000 ms.
Result<std::string> collect_reply(serial::Port& port) {
    const auto start = Clock::now();
    auto last_data = start;
    std::string bytes;
    for (;;) {
        auto chunk = port.read_some(reply_read_size, serial::tester_exchange.timeout);
        if (!chunk) return fail("Failed to read from port: " + chunk.error());
        const bool got_bytes = !chunk->bytes.empty();
        if (got_bytes) {
            bytes += chunk->bytes;
            last_data = Clock::now();
        }
        if (collection_done(got_bytes, since(start), since(last_data))) return bytes;
    }
}

// Sends a line and returns the tester's reply to it. Bytes that arrived before are discarded.
Result<std::string> exchange_line(const std::string& port_name, const std::string& line) {
    std::string bytes;
    {
        auto port = open_port(port_name, serial::tester_exchange);
        if (!port) return fail(port.error());
        if (auto cleared = port->clear_output(); !cleared) return fail("Failed to clear output buffer: " + cleared.error());
        if (auto cleared = port->clear_input(); !cleared) return fail("Failed to clear input buffer: " + cleared.error());
        if (auto written = write_line(*port, line); !written) return fail(written.error());
        auto collected = collect_reply(*port);
        if (!collected) return fail(collected.error());
        bytes = std::move(*collected);
    }
    std::string reply = reply_text(bytes);
    // One write for the whole line: the gpio polls print from worker threads at the same time.
    print_line("Full Data read from port: " + reply);
    return reply;
}

// Sends a line without waiting for an answer. What the tester sent before stays unread.
Result<void> send_line(const std::string& port_name, const std::string& line) {
    auto port = open_port(port_name, serial::tester_send);
    if (!port) return fail(port.error());
    if (auto cleared = port->clear_output(); !cleared) return fail("Failed to clear output buffer: " + cleared.error());
    return write_line(*port, line);
}

}  // namespace

Result<std::string> write_and_read(const std::string& port_name, const std::string& message_content) {
    return exchange_line(port_name, message_content);
}

Result<void> write_to_port(const std::string& port_name, const std::string& message) {
    return send_line(port_name, message);
}

Result<std::string> load_existing_files(const std::string& port_name) {
    return exchange_line(port_name, "SAVE:FILE?\r\n");
}

Result<std::string> test_selected_file(const std::string& port_name, const std::string& file_name) {
    // The name goes inside two command lines: a line break in it would send the tester a line of
    // the caller's making.
    if (file_name.find_first_of("\r\n") != std::string::npos)
        return fail("Invalid program name: it must not contain a line break");
    if (auto sent = send_line(port_name, "LOAD:" + file_name + "\r\n"); !sent) return fail(sent.error());
    if (auto sent = send_line(port_name, "CONF:SETUPTEST:PCLINKCMD 1KEY TEST\r\n"); !sent) return fail(sent.error());
    if (auto sent = send_line(port_name, "TEST:" + file_name + "\r\n"); !sent) return fail(sent.error());
    auto reply = exchange_line(port_name, "TEST:RESULT?\r\n");
    if (!reply) return fail(reply.error());
    if (reply->find("PASS") != std::string::npos) return "PASS";
    if (reply->find("FAIL") != std::string::npos) return "FAIL";
    return fail("Unexpected response from device");
}

Result<std::array<std::string, 2>> load_and_test(const std::string& port_name, const std::string& file_name) {
    auto loaded = exchange_line(port_name, file_name);
    if (!loaded) return fail(loaded.error());
    std::this_thread::sleep_for(1000ms);
    auto tested = exchange_line(port_name, ":KEY TEST\r\n");
    if (!tested) return fail(tested.error());
    return std::array<std::string, 2>{std::move(*loaded), std::move(*tested)};
}

Result<std::string> get_initial_process_message() { return " Please select the Part Name to begin."; }

}  // namespace tester
