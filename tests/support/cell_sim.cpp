/*
 * Drives the cell-sim executable, whose path is compiled in as CELL_SIM, for tests. SimulatedCell
 * spawns `cell-sim run` in a TempDir it owns, polls until the tester and printer endpoints appear,
 * and on stop or destruction sends SIGTERM and reaps the child. Tests steer it only through that
 * folder: control files are replaced line by line, and logs and label files are read back whole.
 * run_gpio spawns a second, short-lived `cell-sim gpio` and collects its output through a pipe.
 * decode_label loads a label PNG with cairo and decodes it with ZXing, retrying on a crop around
 * the dark pixels when the whole image does not read.
 */
#include "support/cell_sim.hpp"

#include "devices/gpio_folder.hpp"

#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>
#include <cairo.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef CELL_SIM
#error "CELL_SIM must name the cell-sim executable"
#endif

// Passed to posix_spawn, so the child inherits this process's environment.
extern char** environ;

namespace cell_sim {

namespace fs = std::filesystem;

namespace {

// Starts `args` (args[0] a path) with its standard output sent to `stdout_fd`, or to /dev/null
// when that is -1; its pid.
pid_t spawn(const std::vector<std::string>& args, int stdout_fd = -1) {
    // argv points into the strings of args, which must stay alive through the spawn; the trailing
    // nullptr ends the list as exec requires.
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With -1 the child's output goes to /dev/null; otherwise the given descriptor is duplicated
    // onto its stdout.
    if (stdout_fd < 0)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    pid_t pid = -1;
    // argv[0] is used as a path, not searched for on PATH; posix_spawn returns its error number
    // instead of setting errno, hence strerror(rc).
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    return pid;
}

// Retries waitpid when a signal interrupts it, and returns -1 on any other failure. A death by
// signal maps to 128 plus the signal, so SIGTERM (15) gives 143.
int wait_exit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Replaces a control file by `lines`, one per line.
void write_lines(const fs::path& path, const std::vector<std::string>& lines) {
    // Binary mode keeps each '\n' exactly as written; the flush result tells whether all the lines
    // reached the file.
    std::ofstream out(path, std::ios::binary);
    for (const auto& line : lines) out << line << '\n';
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// Pads the number to at least four digits: 7 gives label-0007.png, while 12345 stays
// label-12345.png.
std::string numbered_label(int n, const char* extension) {
    const std::string number = std::to_string(n);
    return "label-" + std::string(number.size() < 4 ? 4 - number.size() : 0, '0') + number + extension;
}

}  // namespace

TempDir::TempDir(const std::string& prefix) {
    // mkdtemp fills in the XXXXXX in place and creates the folder, so the pattern string itself
    // becomes the path.
    std::string pattern = (fs::temp_directory_path() / (prefix + ".XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder: " + std::string(std::strerror(errno)));
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

SimulatedCell::SimulatedCell(const std::vector<std::string>& options) {
    // dir_ is declared before pid_ and is built before this body runs, so dir() already names the
    // folder passed to --dir.
    std::vector<std::string> args = {CELL_SIM, "run", "--dir", dir().string()};
    args.insert(args.end(), options.begin(), options.end());
    pid_ = spawn(args);
    const bool sockets = std::find(options.begin(), options.end(), "--sockets") != options.end();
    auto published = [&] {
        // With --sockets, both paths must exist as sockets; otherwise both pty symlinks must
        // exist, and fs::exists follows them to their targets.
        if (sockets) return fs::is_socket(tester_socket()) && fs::is_socket(printer_socket());
        return fs::exists(tester()) && fs::exists(printer());
    };
    // If the endpoints do not appear within wait_for's default 5 s, the child is stopped before
    // throwing, because the destructor does not run for a constructor that throws.
    if (!wait_for(published)) {
        stop();
        throw std::runtime_error("cell-sim did not come up in " + dir().string());
    }
}

// Members are destroyed after this body, so the process is stopped before dir_ removes its folder.
SimulatedCell::~SimulatedCell() { stop(); }

int SimulatedCell::stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    const int status = wait_exit(pid_);
    // Resetting pid_ makes a second stop, such as the destructor after an explicit call, return -1
    // without signalling.
    pid_ = -1;
    return status;
}

fs::path SimulatedCell::label_png(int n) const { return labels() / numbered_label(n, ".png"); }
fs::path SimulatedCell::label_tspl(int n) const { return labels() / numbered_label(n, ".tspl"); }

std::vector<std::string> SimulatedCell::label_programs() const {
    std::vector<fs::path> files;
    std::error_code none_yet;
    // A missing labels folder sets the error_code and yields no entries, so the result is an empty
    // list.
    for (const auto& entry : fs::directory_iterator(labels(), none_yet))
        if (entry.path().extension() == ".tspl") files.push_back(entry.path());
    // Sorted by name; with four-digit padding, that is print order for the first 9999 labels.
    std::sort(files.begin(), files.end());
    std::vector<std::string> programs;
    for (const auto& file : files) programs.push_back(read_file(file));
    return programs;
}

std::string SimulatedCell::printer_log() const { return read_file(dir() / "printer.log"); }

void SimulatedCell::force_verdicts(const std::vector<std::string>& verdicts) const {
    write_lines(dir() / "tester-verdicts", verdicts);
}

void SimulatedCell::script_replies(const std::vector<std::string>& lines) const {
    write_lines(dir() / "tester-script", lines);
}

std::string SimulatedCell::tester_log() const { return read_file(dir() / "tester.log"); }

std::vector<std::string> SimulatedCell::tester_lines() const {
    std::vector<std::string> lines;
    std::istringstream log(tester_log());
    // Each log line without its '\n'; a final line without a newline is still included.
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
}

void SimulatedCell::set_input(unsigned line, bool high) const {
    // The error text from gpio_folder is thrown as it stands.
    if (auto written = gpio_folder::write_level(gpio(), line, high); !written) throw std::runtime_error(written.error());
}

int SimulatedCell::run_gpio(const std::vector<std::string>& args, std::string* output) const {
    std::vector<std::string> command = {CELL_SIM, "gpio", "--dir", dir().string()};
    command.insert(command.end(), args.begin(), args.end());
    int pipe_fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child except as its stdout, which dup2 sets up
    // without the close-on-exec flag.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    pid_t pid = -1;
    try {
        pid = spawn(command, pipe_fds[1]);
    } catch (...) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        throw;
    }
    ::close(pipe_fds[1]);
    std::string out;
    char buf[4096];
    // A read of 0 ends the loop; a read interrupted by a signal is retried, and any other error
    // stops reading.
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) != 0;) {
        if (n > 0) out.append(buf, static_cast<std::size_t>(n));
        else if (errno != EINTR) break;
    }
    ::close(pipe_fds[0]);
    if (output != nullptr) *output = out;
    // The output is drained before waitpid, so a child that fills the pipe cannot block while the
    // parent waits for it.
    return wait_exit(pid);
}

// A scanner aimed at a label finds the code wherever it is; the decoder looks around the middle
// of what it is given, so when the whole label does not read (a code off to one side), it gets
// the dark part of the label with a quiet margin around it.
DecodedLabel decode_label(const fs::path& png) {
    DecodedLabel label;
    const std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create_from_png(png.c_str()), cairo_surface_destroy);
    // A missing or unreadable PNG returns the label with zero size and empty format and content.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return label;
    const int width = cairo_image_surface_get_width(surface.get()), height = cairo_image_surface_get_height(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    const unsigned char* pixels = cairo_image_surface_get_data(surface.get());
    label.width = width, label.height = height;

    // The surface is read as four bytes per pixel with stride bytes per row, the layout the
    // dark-pixel scan below also assumes.
    const ZXing::ImageView image(pixels, width, height, ZXing::ImageFormat::BGRX, stride);
    ZXing::Result result = ZXing::ReadBarcode(image);
    if (!result.isValid()) {
        // The box starts inverted, with left at width and right at 0. With no pixel whose first
        // byte is below 128, it stays that way: for a width of 400, the margins give left 392 and
        // right 8, and the retry is skipped.
        int left = width, top = height, right = 0, bottom = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (pixels[y * stride + x * 4] < 128) {
                    left = std::min(left, x), top = std::min(top, y);
                    right = std::max(right, x + 1), bottom = std::max(bottom, y + 1);
                }
        // Eight dots of light border around the dark area, clamped to the image.
        constexpr int margin = 8;
        left = std::max(0, left - margin), top = std::max(0, top - margin);
        right = std::min(width, right + margin), bottom = std::min(height, bottom + margin);
        if (right > left && bottom > top) result = ZXing::ReadBarcode(image.cropped(left, top, right - left, bottom - top));
    }
    if (result.isValid()) {
        label.format = ZXing::ToString(result.format());
        // Copies the decoded bytes as they are, with no text conversion.
        label.content.assign(result.bytes().begin(), result.bytes().end());
    }
    return label;
}

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is checked before any sleep, so one that already holds returns true at once; a
    // deadline miss overshoots by at most one 10 ms sleep plus one check.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file leaves the stream failed, its iterators compare equal at once, and the result
    // is "".
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace cell_sim
