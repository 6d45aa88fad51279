#pragma once
// Reports that could not be stored because the database did not answer. Each is kept, in order,
// in a file of the station's user (the station's state folder: $XDG_STATE_HOME/tavriner_vurovi/
// unsaved-reports, else ~/.local/state/...) and stored ahead of the next report once the database
// answers again, so a server that is down for a while loses no report. Every process of the
// account (the window, station-invoke, a second station) keeps and stores through the same file,
// one at a time.
#include <string>

#include "common/result.hpp"
#include "reports/report_record.hpp"

namespace db {
class Connection;
}

namespace reports {

// A new report key: 128 random bits in hexadecimal.
std::string new_report_key();

using InsertReport = Result<void> (*)(db::Connection& conn, const Report& report);

// The kept reports of one station: the file, and the two things done with it.
class KeptReports {
public:
    explicit KeptReports(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }

    // Appends `report` to the file as one line (with a new key when it has none), on the disk
    // before it returns, and says so on standard error. When it cannot (a full or read-only disk),
    // nothing of it stays in the file and the journal gets "Report lost: <why>: <the report as
    // one JSON line>" instead.
    Result<void> keep_unsaved(const Report& report) const;

    // Stores the kept reports in order through `conn` with `insert`. A report whose key is stored
    // already counts as stored. A report the server refuses stays kept and the next ones are
    // still tried; a lost connection stops the storing and keeps the rest. A line that cannot be
    // read is moved to the file's ".unreadable" copy.
    void store_unsaved(db::Connection& conn, InsertReport insert) const;

    // How many reports wait in the file (0 when there is no file).
    std::size_t waiting() const;

private:
    std::string path_;
};

// True when the failure of an INSERT says a report of the same key is stored already.
bool already_stored(const std::string& insert_error);

// True while the server of `conn` still answers (after a failed statement: whether it refused the
// statement or the connection is gone).
bool still_answers(db::Connection& conn);

}  // namespace reports
