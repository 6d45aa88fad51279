#pragma once
// Exporting reports for the plant's systems and spreadsheets: `station-db export-reports` writes
// what the filters select to standard output, and the report page's export writes the same rows as
// a CSV file to a removable drive (or the export folder of the settings file).
//
// CSV is RFC 4180 in UTF-8: a header row, cells separated by commas, a cell with a comma, a quote
// or a line break quoted (its quotes doubled), CRLF at each row's end. A cell that begins with
// =, +, -, @, a tab or a carriage return gets a leading apostrophe, so that a spreadsheet shows it
// as text and never runs it as a formula: the tester's reply is outside input.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "reports/reports.hpp"

namespace db {
class Connection;
class Database;
}

namespace reports {

std::string csv_header();
std::string csv_row(const StoredReport& report);

// Hands the reports that `filter` selects with after_id < id <= up_to_id to `write`, in the order
// stored, at most `most` of them, reading them a thousand at a time: memory stays flat for any
// number. Answers how many it handed over and the last one's id (after_id when none).
struct Exported {
    std::uint64_t reports = 0;
    std::int64_t last_id = 0;
};
using WriteReport = std::function<Result<void>(const StoredReport&)>;
Result<Exported> for_each_selected(db::Connection& conn, const ReportFilter& filter, std::int64_t after_id,
                                   std::int64_t up_to_id, std::uint64_t most, const WriteReport& write);

// Where the page's export goes: the first drive mounted writable under one of `media_roots` (as a
// desktop mounts a removable drive: /media/USER/LABEL or /run/media/USER/LABEL), by the mount
// table `mounts` (/proc/self/mounts), else `fallback` (the settings file's export folder, empty
// when it names none), made when missing.
struct ExportFolder {
    std::filesystem::path path;
    bool removable = false;
};
Result<ExportFolder> export_folder(const std::string& mounts, const std::vector<std::filesystem::path>& media_roots,
                                   const std::filesystem::path& fallback, const std::string& settings_path);

// Where this station's drives appear: the mount table, and the folders its account's removable
// drives are mounted in.
struct DrivePlaces {
    std::string mounts = "/proc/self/mounts";
    std::vector<std::filesystem::path> media_roots;
    // /media/USER and /run/media/USER for the account `user`.
    static DrivePlaces of_account(const std::string& user);
};

// One step of the page's export of what the filters show. Without `file` it chooses the folder,
// creates a new file there with the header row and names it in the answer; with it, it adds to
// that file. Each step writes up to kExportStep reports after `afterId` and up to `toId` (the last
// report the page shows) and puts them on the drive before it answers.
constexpr std::int32_t kExportStep = 20000;
struct ExportStep {
    std::string folder, file;
    bool removable = false;
    std::uint32_t written = 0;
    std::int64_t last_id = 0;
    bool done = false;
};
Result<ExportStep> export_reports_to_drive(const db::Database& database, const DrivePlaces& drives,
                                           const OptionalText& file, std::int32_t after_id, std::int32_t to_id,
                                           const OptionalText& from, const OptionalText& to,
                                           const OptionalText& part_no, const OptionalText& result,
                                           const OptionalText& op_name);

}  // namespace reports
