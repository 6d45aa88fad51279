#include "db/unsaved_reports.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "common/diagnostics.hpp"

namespace reports {

namespace {

// The file is read and rewritten by whichever command thread gets a connection first.
std::mutex& file_lock() {
    static std::mutex lock;
    return lock;
}

struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

// Writes `text` to `path` (appending or replacing) and waits until it is on the disk.
Result<void> write_synced(const std::string& path, const std::string& text, const char* mode) {
    File file(std::fopen(path.c_str(), mode));
    if (!file) return fail("Cannot open " + path);
    if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() || std::fflush(file.get()) != 0 ||
        fsync(fileno(file.get())) != 0)
        return fail("Cannot write " + path);
    return {};
}

std::string line_of(const ReportColumns& report) {
    return nlohmann::json(report).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<ReportColumns> report_of(const std::string& line) {
    auto value = nlohmann::json::parse(line, nullptr, false);
    if (!value.is_array() || value.size() != 10) return std::nullopt;
    ReportColumns report;
    for (std::size_t i = 0; i < report.size(); ++i) {
        if (!value[i].is_string()) return std::nullopt;
        report[i] = value[i].get<std::string>();
    }
    return report;
}

// False when the file's last line has no line end (a power loss cut it off while it was written).
bool ends_whole(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file || file.tellg() <= 0) return true;
    file.seekg(-1, std::ios::end);
    return file.get() == '\n';
}

}  // namespace

std::string unsaved_reports_path() {
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    std::filesystem::path folder = state && *state ? std::filesystem::path(state)
                                                   : std::filesystem::path(home ? home : "/tmp") / ".local/state";
    return (folder / "tavriner_vurovi" / "unsaved-reports").string();
}

Result<void> keep_unsaved(const ReportColumns& report) {
    std::lock_guard hold(file_lock());
    const std::string path = unsaved_reports_path();
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    // A cut-off last line stays a line of its own (set aside when read); this report starts a new one.
    auto kept = write_synced(path, (ends_whole(path) ? "" : "\n") + line_of(report), "a");
    if (kept) print_error_line("A report is kept in " + path + " until the database answers");
    return kept;
}

void store_unsaved(db::Connection& conn, InsertReport insert) {
    std::lock_guard hold(file_lock());
    const std::string path = unsaved_reports_path();
    std::ifstream file(path);
    if (!file) return;  // nothing kept: the common case costs one failed open

    std::string still_kept, unreadable;
    bool stopped = false;
    for (std::string line; std::getline(file, line);) {
        if (line.empty()) continue;
        auto report = report_of(line);
        if (!report) {
            unreadable += line + "\n";
            continue;
        }
        if (!stopped) {
            auto stored = insert(conn, *report);
            if (stored || stored.error().find("Duplicate entry") != std::string::npos) continue;
            stopped = true;
        }
        still_kept += line + "\n";
    }
    file.close();
    if (!unreadable.empty()) {
        print_error_line("Unreadable kept reports moved to " + path + ".unreadable");
        if (!write_synced(path + ".unreadable", unreadable, "a")) return;  // keep the file as it was
    }
    // The rest replaces the file in one step: a crash leaves the old file or the new one whole.
    if (still_kept.empty()) {
        std::error_code error;
        std::filesystem::remove(path, error);
        return;
    }
    if (write_synced(path + ".new", still_kept, "w")) std::rename((path + ".new").c_str(), path.c_str());
}

}  // namespace reports
