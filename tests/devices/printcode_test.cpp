// printcode against the simulated label printer of the simulated cell: the bytes the printer
// receives, the label it renders, the lines printed, and the failures.
#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "devices/label_layouts.hpp"
#include "devices/label_printer.hpp"
#include "support/test_db.hpp"

#ifndef CELL_SIM
#error "CELL_SIM must name the cell-sim executable"
#endif

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using label_layouts::Layout;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// `cell-sim run` in a temporary folder for the life of the object; its printer is DIR/printer.
class SimulatedCell {
public:
    SimulatedCell() {
        std::string pattern = (fs::temp_directory_path() / "printcode-test.XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        const std::string dir = dir_.string();
        char* argv[] = {const_cast<char*>(CELL_SIM), const_cast<char*>("run"), const_cast<char*>("--dir"),
                        const_cast<char*>(dir.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, CELL_SIM, &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_TRUE(wait_for([&] { return fs::exists(printer()); })) << "cell-sim did not come up";
    }
    ~SimulatedCell() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    fs::path printer() const { return dir_ / "printer"; }
    fs::path label(int n, const char* extension) const {
        const std::string number = std::to_string(n);
        return dir_ / "labels" / ("label-" + std::string(4 - number.size(), '0') + number + extension);
    }
    bool labels_empty() const { return fs::is_empty(dir_ / "labels"); }

private:
    fs::path dir_;
    pid_t pid_ = -1;
};

// The content of the code drawn inside `region` of a rendered label, read as a scanner aimed at
// it would: the dark part of the region with a quiet margin around it.
std::string decode_code(const fs::path& png, int x, int y, int width, int height) {
    cairo_surface_t* surface = cairo_image_surface_create_from_png(png.c_str());
    std::string content;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* pixels = cairo_image_surface_get_data(surface);
        int left = w, top = h, right = 0, bottom = 0;
        for (int row = std::max(0, y); row < std::min(h, y + height); ++row)
            for (int column = std::max(0, x); column < std::min(w, x + width); ++column)
                if (pixels[row * stride + column * 4] < 128) {
                    left = std::min(left, column), top = std::min(top, row);
                    right = std::max(right, column + 1), bottom = std::max(bottom, row + 1);
                }
        constexpr int margin = 8;
        left = std::max(0, left - margin), top = std::max(0, top - margin);
        right = std::min(w, right + margin), bottom = std::min(h, bottom + margin);
        if (right > left && bottom > top) {
            const ZXing::ImageView image(pixels, w, h, ZXing::ImageFormat::BGRX, stride);
            const auto result = ZXing::ReadBarcode(image.cropped(left, top, right - left, bottom - top));
            if (result.isValid()) content.assign(result.bytes().begin(), result.bytes().end());
        }
    }
    cairo_surface_destroy(surface);
    return content;
}

std::string wire_bytes(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    return bytes;
}

struct Label {
    std::string size, des, qrdata, datee, fc, wo, sno;
};

Result<void> print(const Label& label) {
    return label_printer::printcode(label.size, label.des, label.qrdata, label.datee, label.fc, label.wo, label.sno);
}

class Printcode : public testing::Test {
protected:
    void SetUp() override {
        test_db::reset_database();
        use_printer_port(cell.printer().string());
    }
    static void use_printer_port(const std::string& port) {
        test_db::run("UPDATE port_setting SET tavrin_port = '/dev/ttyTESTER', printer_port = '" + port + "'");
    }

    SimulatedCell cell;
};

}  // namespace

TEST_F(Printcode, PrintsEachLayoutWhoseCodeReadsBackTheSerialData) {
    const struct {
        const char* size;
        Layout layout;
        const char* qrdata;
        const char* reads_back;  // line ends inside a value are never sent
        int x, y, width, height; // where the code is drawn
    } cases[] = {
        {"Size 1", Layout::A, "PA-100FC7WO4202-03-2024123456", "PA-100FC7WO4202-03-2024123456", 560, 8, 64, 64},
        {"Size 2", Layout::A, "PA-100FC7WO4202-03-2024123457", "PA-100FC7WO4202-03-2024123457", 560, 8, 64, 64},
        {"Size 3", Layout::B, "PA-100FC7WO4202-03-2024123458", "PA-100FC7WO4202-03-2024123458", 120, 35, 93, 93},
        {"Size 4", Layout::C, "PA-\"100\"\r\nFC7-02-03-2024", "PA-\"100\"FC7-02-03-2024", 200, 35, 93, 93},
        {"Size 5", Layout::D, "PA-100FC7WO4202-03-2024123459", "PA-100FC7WO4202-03-2024123459", 10, 74, 100, 100},
        {"Size 35", Layout::B, "PA-100FC7WO4202-03-2024123460", "PA-100FC7WO4202-03-2024123460", 120, 35, 93, 93},
        {"", Layout::A, "PA-100FC7WO4202-03-2024123461", "PA-100FC7WO4202-03-2024123461", 560, 8, 64, 64},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("size \"") + c.size + "\"");
        const Label label{c.size, "PA-100", c.qrdata, "02-03-2024", "FC7", "WO42", "123456"};
        ASSERT_TRUE(print(label));
        ++n;
        ASSERT_TRUE(wait_for([&] { return fs::exists(cell.label(n, ".png")); }));
        const auto lines = label_layouts::label_lines(c.layout, {label.qrdata, label.datee, label.fc, label.wo, label.sno});
        EXPECT_EQ(read_file(cell.label(n, ".tspl")), wire_bytes(lines));
        EXPECT_EQ(decode_code(cell.label(n, ".png"), c.x, c.y, c.width, c.height), c.reads_back);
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
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(cell.labels_empty());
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
    ASSERT_EQ(tcflow(held, TCOOFF), 0);
    testing::internal::CaptureStdout();
    const auto result = print({"Size 1", "PA-100", "QR1", "02-03-2024", "FC7", "WO42", "123456"});
    const std::string printed = testing::internal::GetCapturedStdout();
    tcflow(held, TCOON);
    ::close(held);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Connection timed out");
    EXPECT_TRUE(printed.ends_with("Sending command: SIZE 80.1 mm, 10 mm\n")) << printed;
}
