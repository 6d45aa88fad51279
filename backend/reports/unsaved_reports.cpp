#include "reports/unsaved_reports.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <optional>
#include <string_view>
#include <utility>

#include "common/diagnostics.hpp"
#include "common/hex.hpp"
#include "common/unique_fd.hpp"
#include "db/database.hpp"

namespace reports {

namespace {

namespace fs = std::filesystem;

// "Cannot write /path: No space left on device": what failed, where, and the system's reason.
std::string failure(const std::string& what, const fs::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}


// The kept reports are the account's alone: files 0600 in folders 0700, whatever the umask.
Result<UniqueFd> open_path(const fs::path& path, int flags) {
    UniqueFd fd(open(path.c_str(), flags | O_CLOEXEC, 0600));
    if (fd.get() < 0) return fail(failure("Cannot open", path));
    return fd;
}

// Makes `folder` and whichever of its parents are missing, each one recorded on the disk in its
// parent (a new file whose folder a power loss forgets is lost with it).
Result<void> make_folder(const fs::path& folder) {
    std::error_code error;
    if (folder.empty() || fs::is_directory(folder, error)) return {};
    if (auto parent = make_folder(folder.parent_path()); !parent) return parent;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(failure("Cannot create", folder));
    auto parent = open_path(folder.has_parent_path() ? folder.parent_path() : ".", O_RDONLY | O_DIRECTORY);
    if (!parent) return fail(parent.error());
    if (fsync(parent->get()) != 0) return fail(failure("Cannot create", folder));
    return {};
}

// The kept-reports folder, locked: one process at a time (the window, station-invoke, a second
// station of the same account) and one thread at a time reads or changes the files in it. The
// lock is the folder's own (flock), so it goes with its process however that ends.
Result<UniqueFd> lock_folder(const fs::path& folder) {
    auto fd = open_path(folder, O_RDONLY | O_DIRECTORY);
    if (!fd) return fd;
    while (flock(fd->get(), LOCK_EX) != 0)
        if (errno != EINTR) return fail(failure("Cannot lock", folder));
    return fd;
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Appends the lines `text` to the file `path` in the locked `folder` and waits until they are on
// the disk. On any failure the file is cut back to its length before, so it never keeps part of
// them: what is in the file after a completed call is whole, what is not reported kept is not in it.
Result<void> append_synced(const UniqueFd& folder, const fs::path& path, std::string text) {
    auto file = open_path(path, O_RDWR | O_APPEND | O_CREAT);
    if (!file) return fail(file.error());
    struct stat before {};
    if (fstat(file->get(), &before) != 0) return fail(failure("Cannot read", path));
    // A last line cut off by a power loss or a kill stays a line of its own (set aside when read).
    char last = '\n';
    if (before.st_size > 0 && pread(file->get(), &last, 1, before.st_size - 1) != 1)
        return fail(failure("Cannot read", path));
    if (last != '\n') text.insert(0, "\n");
    if (write_all(file->get(), text) && fsync(file->get()) == 0 && fsync(folder.get()) == 0) return {};
    const std::string why = failure("Cannot write", path);
    if (ftruncate(file->get(), before.st_size) == 0) fsync(file->get());
    return fail(why);
}

// Replaces the file `path` in the locked `folder` with `text` in one step (a crash leaves the old
// file or the new one, whole), or removes it when `text` is empty.
Result<void> replace_synced(const UniqueFd& folder, const fs::path& path, const std::string& text) {
    if (text.empty()) {
        if (unlink(path.c_str()) != 0 && errno != ENOENT) return fail(failure("Cannot remove", path));
    } else {
        const fs::path next = path.string() + ".new";
        auto file = open_path(next, O_WRONLY | O_CREAT | O_TRUNC);
        if (!file) return fail(file.error());
        if (!write_all(file->get(), text) || fsync(file->get()) != 0) {
            const std::string why = failure("Cannot write", next);
            unlink(next.c_str());
            return fail(why);
        }
        if (rename(next.c_str(), path.c_str()) != 0) return fail(failure("Cannot replace", path));
    }
    if (fsync(folder.get()) != 0) return fail(failure("Cannot write", path.parent_path()));
    return {};
}

// One report as one JSON line, without its line end: an array of its columns in their order.
// Text that is not UTF-8 is replaced, so the line can always be read back (and written to the
// journal).
std::string json_of(const Report& report) {
    nlohmann::json line = nlohmann::json::array();
    for (const ReportColumn& c : kReportColumns) line.push_back(report.*c.member);
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool is_report_key(const std::string& text) { return text.size() == 32 && is_hex(text); }

// The key's place in a kept line.
constexpr std::size_t kKeyAt = [] {
    std::size_t at = 0;
    while (kReportColumns[at].member != &Report::key) ++at;
    return at;
}();

std::optional<Report> report_of(const std::string& line) {
    auto value = nlohmann::json::parse(line, nullptr, false);
    // Lines kept by earlier versions hold the first columns alone: the ten of the test, then the
    // serial, the key, the approver and the station; the ones they did not know stay empty.
    if (!value.is_array() || value.size() < kFirstKeptColumns || value.size() > kReportColumns.size())
        return std::nullopt;
    Report report;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (!value[i].is_string()) return std::nullopt;
        report.*kReportColumns[i].member = value[i].get<std::string>();
    }
    if (value.size() <= kKeyAt) {
        // A line without a key gets one made from its own text: the same on every reading, so a
        // run killed after storing it, before the file changed, is recognised like any other.
        unsigned char digest[16];
        crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(line.data()), line.size(),
                           nullptr, 0);
        report.key = to_hex(digest, sizeof digest);
    } else if (!is_report_key(report.key)) {
        return std::nullopt;
    }
    return report;
}

Result<void> append_kept(const fs::path& path, const std::string& line) {
    if (auto made = make_folder(path.parent_path()); !made) return made;
    auto folder = lock_folder(path.parent_path());
    if (!folder) return fail(folder.error());
    return append_synced(*folder, path, line + "\n");
}

}  // namespace

std::string new_report_key() { return random_hex(16); }

bool already_stored(const std::string& insert_error) {
    return insert_error.find("Duplicate entry") != std::string::npos &&
           insert_error.find("'by_report_key'") != std::string::npos;
}

bool still_answers(db::Connection& conn) { return conn.query_first("SELECT 1").has_value(); }

Result<void> KeptReports::keep_unsaved(const Report& given) const {
    Report report = given;
    if (report.key.empty()) report.key = new_report_key();
    const std::string line = json_of(report);
    auto kept = append_kept(path_, line);
    if (kept)
        print_error_line("A report is kept in " + path_ + " until the database answers");
    else  // neither the database nor the disk took it: the journal is where a person finds it
        print_error_line("Report lost: " + kept.error() + ": " + line);
    return kept;
}

void KeptReports::store_unsaved(db::Connection& conn, InsertReport insert) const {
    const fs::path path = path_;
    if (access(path.c_str(), F_OK) != 0) return;  // nothing kept: the common case costs one look
    auto folder = lock_folder(path.parent_path());
    if (!folder) return print_error_line(folder.error());
    std::ifstream file(path);
    if (!file) return;  // another process stored them meanwhile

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
            // Its key stored already: this report, stored by an earlier run that ended before it
            // could change the file, or by a save whose answer the connection lost.
            if (stored || already_stored(stored.error())) continue;
            // A server that still answers refused this report (a value it cannot take): it stays
            // kept, and the reports after it are still stored. A lost connection, or a cluster node
            // that cannot take writes now, stops the storing.
            if (!conn.may_succeed_elsewhere() && still_answers(conn))
                print_error_line("A kept report is refused by the database and stays kept: " + stored.error());
            else
                stopped = true;
        }
        still_kept += line + "\n";
    }
    file.close();
    const fs::path unreadable_path = path.string() + ".unreadable";
    if (!unreadable.empty()) {
        print_error_line("Unreadable kept reports moved to " + unreadable_path.string());
        // Set aside first: a crash between the two steps copies them twice but never loses them.
        if (auto moved = append_synced(*folder, unreadable_path, unreadable); !moved) return print_error_line(moved.error());
    }
    if (auto rest = replace_synced(*folder, path, still_kept); !rest)
        print_error_line(rest.error() + "; the reports stored from it will count as stored when it is read again");
}

std::size_t KeptReports::waiting() const {
    // Read without the lock: a line being appended is counted now or at the next look.
    std::ifstream file(path_);
    std::size_t count = 0;
    for (std::string line; std::getline(file, line);)
        if (!line.empty()) ++count;
    return count;
}

}  // namespace reports
