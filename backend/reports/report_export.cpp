#include "reports/report_export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>

#include "common/csv.hpp"
#include "db/database.hpp"

namespace reports {

namespace {

// The id's cell, then the cell of each column of a stored report's record, as `cell` gives it.
template <class Cell>
std::string csv_line(std::string_view id, Cell cell) {
    std::string line = csv_cell(id);
    for (const ReportColumn& c : kReportColumns)
        if (reaches(c, Reach::stored)) line += ',' + csv_cell(cell(c));
    return line + "\r\n";
}

// A mount point as the mount table writes it: blanks, tabs, line breaks and backslashes as \ooo.
std::string unescaped(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && std::isdigit(static_cast<unsigned char>(field[i + 1]))) {
            out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

// An open file descriptor as a stream for writing, or closed and the reason.
Result<File> stream_of(int fd) {
    File file(fdopen(fd, "a"));
    if (!file) {
        const int error = errno;
        close(fd);
        return fail(std::strerror(error));
    }
    return file;
}

// A new export file in `folder`, named by the time: reports-2026-05-01-101502.csv.
Result<std::pair<std::filesystem::path, File>> new_export_file(const std::filesystem::path& folder) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
    for (int n = 1; n <= 99; ++n) {
        const std::filesystem::path path =
            folder / ("reports-" + std::string(stamp) + (n > 1 ? "-" + std::to_string(n) : "") + ".csv");
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
        if (fd < 0 && errno == EEXIST) continue;
        // The reports are the plant's: the account and its group read them, whatever the umask. A
        // drive's FAT file system keeps no modes, and says so; that is no reason to fail.
        if (fd >= 0) fchmod(fd, 0640);
        auto file = fd < 0 ? fail(std::strerror(errno)) : stream_of(fd);
        if (!file) return fail("Cannot create " + path.string() + ": " + file.error());
        return std::pair{path, std::move(*file)};
    }
    return fail("Cannot create a new export file in " + folder.string());
}

// An export file to add to, named by the page: opened without following a link (a drive may carry
// one that points elsewhere) and without waiting on a pipe, and only a regular file on the export
// folder's own file system.
Result<File> reopen_export_file(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0 && errno == ELOOP) return fail("it is a link, not a file the station wrote");
    if (fd < 0 && errno == ENXIO) return fail("it is not a file the station wrote");  // a pipe nobody reads
    if (fd < 0) return fail(std::strerror(errno));
    struct stat file {}, place {};
    if (fstat(fd, &file) != 0 || stat(folder.c_str(), &place) != 0 || !S_ISREG(file.st_mode) ||
        file.st_dev != place.st_dev) {
        close(fd);
        return fail("it is not a file the station wrote");
    }
    fcntl(fd, F_SETFL, O_APPEND);  // blocking writes from here
    return stream_of(fd);
}

// reports-<digits and dashes>.csv, as new_export_file names them.
bool export_file_name(const std::string& name) {
    const std::string head = "reports-", tail = ".csv";
    if (name.size() <= head.size() + tail.size() || !name.starts_with(head) || !name.ends_with(tail)) return false;
    return std::all_of(name.begin() + head.size(), name.end() - tail.size(),
                       [](char c) { return c == '-' || (c >= '0' && c <= '9'); });
}

Result<ExportFolder> station_export_folder(const db::Database& database, const DrivePlaces& drives) {
    auto settings = database.settings().file();
    if (!settings) return fail(settings.error());
    return export_folder(drives.mounts, drives.media_roots, settings->get("export", "folder").value_or(""),
                         settings->path());
}

}  // namespace

std::string csv_header() {
    return csv_line("ID", [](const ReportColumn& c) { return c.heading; });
}

std::string csv_row(const StoredReport& report) {
    return csv_line(std::to_string(report.id), [&report](const ReportColumn& c) -> std::string_view {
        return report.*c.member;
    });
}

Result<Exported> for_each_selected(db::Connection& conn, const ReportFilter& filter, std::int64_t after_id,
                                   std::int64_t up_to_id, std::uint64_t most, const WriteReport& write) {
    constexpr std::uint64_t kChunk = 1000;
    Exported done{0, after_id};
    while (done.reports < most && done.last_id < up_to_id) {
        const auto chunk = std::min(kChunk, most - done.reports);
        const std::int64_t end = up_to_id < INT64_MAX ? up_to_id + 1 : INT64_MAX;
        auto reports = read_selected(conn, filter, done.last_id + 1, end, static_cast<std::int64_t>(chunk));
        if (!reports) return fail(reports.error());
        for (const StoredReport& report : *reports) {
            if (auto written = write(report); !written) return fail(written.error());
            done.reports += 1;
            done.last_id = report.id;
        }
        if (reports->size() < chunk) break;
    }
    return done;
}

Result<ExportFolder> export_folder(const std::string& mounts, const std::vector<std::filesystem::path>& media_roots,
                                   const std::filesystem::path& fallback, const std::string& settings_path) {
    std::ifstream table(mounts);
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string device, point, type, options;
        if (!(fields >> device >> point >> type >> options)) continue;
        const std::filesystem::path mounted = unescaped(point);
        const bool read_only = ("," + options + ",").find(",ro,") != std::string::npos;  // a write-protected drive
        if (std::find(media_roots.begin(), media_roots.end(), mounted.parent_path()) != media_roots.end() &&
            !read_only && access(mounted.c_str(), W_OK) == 0)
            return ExportFolder{mounted, true};
    }
    if (fallback.empty())
        return fail("No removable drive is mounted, and no export folder is set: add folder= to the [export] section of " +
                    settings_path);
    if (!fallback.is_absolute())
        return fail("The export folder " + fallback.string() + " in " + settings_path + " is not an absolute path");
    std::error_code error;
    std::filesystem::create_directories(fallback, error);
    if (error) return fail("Cannot create the export folder " + fallback.string() + ": " + error.message());
    return ExportFolder{fallback, false};
}

DrivePlaces DrivePlaces::of_account(const std::string& user) {
    return DrivePlaces{"/proc/self/mounts", {"/media/" + user, "/run/media/" + user}};
}

Result<ExportStep> export_reports_to_drive(const db::Database& database, const DrivePlaces& drives,
                                           const OptionalText& file, std::int32_t after_id, std::int32_t to_id,
                                           const OptionalText& from, const OptionalText& to,
                                           const OptionalText& part_no, const OptionalText& result,
                                           const OptionalText& op_name) {
    if (after_id < 0 || to_id < 0) return fail("Invalid export step: afterId and toId must be 0 or more");
    auto filter = filter_of(from, to, part_no, result, op_name);
    if (!filter) return fail(filter.error());
    auto folder = station_export_folder(database, drives);
    if (!folder) return fail(folder.error());

    ExportStep step{folder->path.string(), "", folder->removable};
    File out;
    const auto write = [&](const std::string& text) -> Result<void> {
        if (std::fwrite(text.data(), 1, text.size(), out.get()) != text.size())
            return fail("Cannot write " + step.file + ": " + std::strerror(errno));
        return {};
    };
    if (!file || file->empty()) {
        auto created = new_export_file(folder->path);
        if (!created) return fail(created.error());
        step.file = created->first.string();
        out = std::move(created->second);
        if (auto written = write(csv_header()); !written) return fail(written.error());
    } else {
        // Only an export file this folder holds: the drive may have gone, and the name comes from the page.
        const std::filesystem::path path(*file);
        if (path.parent_path() != folder->path || !export_file_name(path.filename().string()))
            return fail("The export file " + *file + " is not in the export folder " + folder->path.string() +
                        " any more: was the drive removed?");
        auto opened = reopen_export_file(path, folder->path);
        if (!opened) return fail("Cannot open " + *file + ": " + opened.error());
        step.file = *file;
        out = std::move(*opened);
    }

    // Where this step's rows begin: the file's end, after the header and the earlier steps' rows (an
    // appending stream's own position says 0 until it writes). A step run again on the next node
    // writes its rows from there again.
    struct stat before {};
    if (std::fflush(out.get()) != 0 || fstat(fileno(out.get()), &before) != 0)
        return fail("Cannot write " + step.file + ": " + std::strerror(errno));
    const off_t start = before.st_size;
    auto exported = database.with_retry([&](db::Connection& conn) -> Result<Exported> {
        if (std::fflush(out.get()) != 0 || ftruncate(fileno(out.get()), start) != 0 ||
            fseeko(out.get(), start, SEEK_SET) != 0)
            return fail("Cannot write " + step.file + ": " + std::strerror(errno));
        return for_each_selected(conn, *filter, after_id, to_id, kExportStep,
                                 [&](const StoredReport& report) { return write(csv_row(report)); });
    });
    if (!exported) return fail(exported.error());
    // On the drive before the page says it is done: the drive may be pulled out right after.
    if (std::fflush(out.get()) != 0 || fsync(fileno(out.get())) != 0)
        return fail("Cannot write " + step.file + ": " + std::strerror(errno));
    step.written = static_cast<std::uint32_t>(exported->reports);
    step.last_id = exported->last_id;
    step.done = exported->reports < static_cast<std::uint64_t>(kExportStep) || exported->last_id >= to_id;
    return step;
}

}  // namespace reports
