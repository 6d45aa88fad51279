#pragma once
// A test report, and the one list of its columns. Everything that names the columns (the
// statements of report_table, the records the pages receive, the kept-reports file, the export,
// the save command's arguments) walks kReportColumns, so a column is added here alone (and in the
// schema).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace reports {

struct Report {
    std::string part_no, date, time, shift, op_name, wo, fc, result, res_data, error;
    // The columns after the test's may be left out where a report is written: they are empty then.
    std::string serial{};  // the text of the label printed for the tested part; empty without one
    // The report's own identity, 32 hexadecimal digits (128 bits), made once when it is first saved
    // and carried with it until it is stored, so that a report stored twice is recognised by that
    // key alone, and two reports with equal contents are both stored.
    std::string key{};
    // Who approved a rejected part: the Admin or QC whose password the rejection keyboard accepted,
    // "rejection bin" for a part the bin took; empty for a PASS and before approvals were recorded.
    std::string approved_by{};
    // The station that tested the part: its name in the settings file, else the computer's host name.
    std::string station{};

    bool operator==(const Report&) const = default;
};

// A report read back from report_table, with its id: the order stored.
struct StoredReport : Report {
    std::int64_t id = 0;
};

// Which records a column is part of.
enum class Reach {
    listed,  // every record of a report, also the plain report lists
    stored,  // the records of stored reports (with their id) and the export
    kept,    // only where the report is kept: report_table's row and the kept-reports file
};

struct ReportColumn {
    std::string_view name;      // in report_table and in the records the pages receive
    std::string_view heading;   // in the export's header row
    // The save command's argument key; none for a column it does not take. The test's columns
    // (Reach::listed) are required, a later one may be left out and is then stored empty.
    std::string_view argument;
    std::string Report::*member;
    Reach reach;
    std::string_view placeholder = "?";  // how a value is written into an INSERT
};

// In this order in the records, the export and the kept-reports lines. New columns go at the end:
// the kept lines of earlier versions hold the first ones only.
inline constexpr std::array kReportColumns{
    ReportColumn{"part_no", "PART NO", "partNo", &Report::part_no, Reach::listed},
    ReportColumn{"date", "DATE", "date", &Report::date, Reach::listed},
    ReportColumn{"time", "TIME", "time", &Report::time, Reach::listed},
    ReportColumn{"shift", "SHIFT", "shift", &Report::shift, Reach::listed},
    ReportColumn{"op_name", "OPERATOR NAME", "opName", &Report::op_name, Reach::listed},
    ReportColumn{"wo", "WO", "wo", &Report::wo, Reach::listed},
    ReportColumn{"fc", "FC", "fc", &Report::fc, Reach::listed},
    ReportColumn{"result", "RESULT", "result", &Report::result, Reach::listed},
    ReportColumn{"res_data", "RESULT DATA", "resData", &Report::res_data, Reach::listed},
    ReportColumn{"error", "ERROR", "error", &Report::error, Reach::listed},
    ReportColumn{"serial", "SERIAL", "serial", &Report::serial, Reach::stored},
    ReportColumn{"report_key", "", "", &Report::key, Reach::kept, "UNHEX(?)"},
    ReportColumn{"approved_by", "APPROVED BY", "approvedBy", &Report::approved_by, Reach::stored},
    ReportColumn{"station", "STATION", "", &Report::station, Reach::stored},
};

// Whether column `c` is part of a record that holds the columns of reach `widest`.
constexpr bool reaches(const ReportColumn& c, Reach widest) { return c.reach <= widest; }

// The kept-reports lines of the first version hold this many columns; every line holds at least these.
inline constexpr std::size_t kFirstKeptColumns = 10;

}  // namespace reports
