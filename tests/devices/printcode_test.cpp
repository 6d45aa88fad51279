// printcode against the simulated label printer of the simulated cell: the bytes the printer
// receives, the label it renders, the lines printed, and the failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "devices/label_layouts.hpp"
#include "devices/label_printer.hpp"
#include "support/cell_sim.hpp"
#include "support/test_db.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cell_sim::read_file;
using cell_sim::wait_for;
using label_layouts::Layout;

// The bytes the printer should receive for `lines`, each ended by CR LF. For example, {"A", "B"}
// becomes "A\r\nB\r\n".
std::string wire_bytes(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    return bytes;
}

// The fields in the order printcode takes them.
struct Label {
    std::string size, des, qrdata, datee, fc, wo, sno;
};

Result<void> print(const Label& label) {
    return label_printer::printcode(test_station().stored_ports, label.size, label.des, label.qrdata, label.datee, label.fc, label.wo, label.sno);
}

class Printcode : public testing::Test {
protected:
    // The database is reset before the port is set, so every test starts with the port_setting
    // rows that reset leaves, pointing at this test's cell.
    void SetUp() override {
        test_db::reset_database();
        use_printer_port(cell.printer().string());
    }
    // Updates every port_setting row. The fixed tavrin port reappears in the expected trace of
    // PrintsItsLinesInOrder.
    static void use_printer_port(const std::string& port) {
        test_db::run("UPDATE port_setting SET tavrin_port = '/dev/ttyTESTER', printer_port = '" + port + "'");
    }

    // Built anew for each test, along with its simulated printer.
    cell_sim::SimulatedCell cell;
};

}  // namespace

// The expected layout per size: "Size 1", "Size 2" and "" use A; "Size 3" and "Size 35" use B;
// "Size 4" uses C; "Size 5" uses D. The "Size 4" data carries quotes and a CR LF. The code read
// back from the rendered label keeps the quotes but not the CR LF.
TEST_F(Printcode, PrintsEachLayoutWhoseCodeReadsBackTheSerialData) {
    const struct {
        const char* size;
        Layout layout;
        const char* qrdata;
        const char* reads_back;  // line ends inside a value are never sent
    } cases[] = {
        {"Size 1", Layout::A, "PA-100FC7WO4202-03-2024123456", "PA-100FC7WO4202-03-2024123456"},
        {"Size 2", Layout::A, "PA-100FC7WO4202-03-2024123457", "PA-100FC7WO4202-03-2024123457"},
        {"Size 3", Layout::B, "PA-100FC7WO4202-03-2024123458", "PA-100FC7WO4202-03-2024123458"},
        {"Size 4", Layout::C, "PA-\"100\"\r\nFC7-02-03-2024", "PA-\"100\"FC7-02-03-2024"},
        {"Size 5", Layout::D, "PA-100FC7WO4202-03-2024123459", "PA-100FC7WO4202-03-2024123459"},
        {"Size 35", Layout::B, "PA-100FC7WO4202-03-2024123460", "PA-100FC7WO4202-03-2024123460"},
        {"", Layout::A, "PA-100FC7WO4202-03-2024123461", "PA-100FC7WO4202-03-2024123461"},
    };
    // Counts the labels printed so far in this test, used to find each one's files on the cell.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("size \"") + c.size + "\"");
        const Label label{c.size, "PA-100", c.qrdata, "02-03-2024", "FC7", "WO42", "123456"};
        ASSERT_TRUE(print(label));
        ++n;
        // Rendering finishes after printcode returns, so the test polls until the PNG exists
        // before reading either file.
        ASSERT_TRUE(wait_for([&] { return fs::exists(cell.label_png(n)); }));
        // Size and description are not passed: the expected lines come only from the layout and
        // the five other fields.
        const auto lines = label_layouts::label_lines(c.layout, {label.qrdata, label.datee, label.fc, label.wo, label.sno});
        EXPECT_EQ(read_file(cell.label_tspl(n)), wire_bytes(lines));
        EXPECT_EQ(cell_sim::decode_label(cell.label_png(n)).content, c.reads_back);
    }
}

TEST_F(Printcode, PrintsItsLinesInOrder) {
    const Label label{"Size 3", "PA-100", "QR1", "02-03-2024", "FC7", "WO42", "123456"};
    std::string expected = "Received print request!\nDescription (Part No): PA-100\nQR Data: QR1\nDate: 02-03-2024\n"
                           "Using tavrin port: /dev/ttyTESTER\nUsing printer port: " + cell.printer().string() + "\n";
    for (const std::string& line : label_layouts::label_lines(Layout::B, {"QR1", "02-03-2024", "FC7", "WO42", "123456"}))
        expected += "Sending command: " + line + "\n";
    expected += "All commands sent successfully.\n";

    testing::internal::CaptureStdout();
    const auto result = print(label);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    EXPECT_TRUE(result);
}

TEST_F(Printcode, NoPortSettingsSendsNothing) {
    test_db::run("DELETE FROM port_setting");
    testing::internal::CaptureStdout();
    const auto result = print({"Size 1", "PA-100", "QR1", "02-03-2024", "FC7", "WO42", "123456"});
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Received print request!\nDescription (Part No): PA-100\nQR Data: QR1\nDate: 02-03-2024\n");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "No port settings found");
    // Gives the simulator time, so a label sent despite the error would show up before the empty
    // check.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(cell.label_programs().empty());
}

TEST_F(Printcode, AMissingPrinterPortFailsWithTheSystemText) {
    use_printer_port("/dev/ttyNO_SUCH_PRINTER");
    testing::internal::CaptureStdout();
    const auto result = print({"Size 1", "PA-100", "QR1", "02-03-2024", "FC7", "WO42", "123456"});
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Failed to open printer port: No such file or directory");
    EXPECT_TRUE(printed.ends_with("Using printer port: /dev/ttyNO_SUCH_PRINTER\n"
                                  "Failed to open printer port: No such file or directory\n"))
        << printed;
}

TEST_F(Printcode, AWriteThatCannotFinishStopsTheProgram) {
    // The printer holds its line (output stopped): the first write cannot finish in the 2000 ms.
    const int held = ::open(cell.printer().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // TCOOFF suspends output on the printer's line, so the station's first write blocks until its
    // 2000 ms limit.
    ASSERT_EQ(tcflow(held, TCOOFF), 0);
    testing::internal::CaptureStdout();
    const auto result = print({"Size 1", "PA-100", "QR1", "02-03-2024", "FC7", "WO42", "123456"});
    const std::string printed = testing::internal::GetCapturedStdout();
    // Output is resumed only after the result and the trace are captured, so the stop covers the
    // whole print call.
    tcflow(held, TCOON);
    ::close(held);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Connection timed out");
    // "SIZE 80.1 mm, 10 mm" is the first command of the "Size 1" label. The trace ends there,
    // showing that nothing after the blocked write was attempted.
    EXPECT_TRUE(printed.ends_with("Sending command: SIZE 80.1 mm, 10 mm\n")) << printed;
}
