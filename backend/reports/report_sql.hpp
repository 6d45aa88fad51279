#pragma once
// What the report summaries kept beside reports.cpp (report_yield.cpp) share with it: how every
// report command reaches the database, and the report page's filters as SQL conditions.
#include <string>
#include <vector>

#include "common/result.hpp"
#include "db/database.hpp"
#include "reports/reports.hpp"

namespace reports {

// Stores the reports kept on disk while the database was away, through `conn`.
void store_kept_reports(const KeptReports& kept, db::Connection& conn);

// Runs a report command's `work` (Result<T>(db::Connection&)), again on the next node where the
// node or the link fails under it: the reports kept while the database was away are stored first,
// so they come before a new report and appear in every list and count. Storing them twice is
// storing them once (each carries its key, as the save's report does), and the other report
// commands only read.
template <class Work>
auto with_reports(const db::Database& database, const KeptReports& kept, Work work) {
    return database.with_retry(
        [&](db::Connection& conn) {
            store_kept_reports(kept, conn);
            return work(conn);
        },
        db::Writes::keyed);
}

// The failure of a command that reads reports, as every report command words it.
std::unexpected<std::string> fetch_failure(const std::string& why);

// The conditions of `filter` as a WHERE clause (" WHERE date >= ? AND ...", empty when it selects
// every report); the values they bind are appended to `params`, in order.
std::string filter_conditions(const ReportFilter& filter, std::vector<db::Param>& params);

}  // namespace reports
