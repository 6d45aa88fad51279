#pragma once
// What the report summaries kept beside reports.cpp (report_yield.cpp) share with it: the
// connection every report command opens, and the report page's filters as SQL conditions.
#include <string>
#include <vector>

#include "common/result.hpp"
#include "db/database.hpp"
#include "db/reports.hpp"

namespace reports {

// A connection for a report command: the reports kept on disk while the database was away are
// stored first, so that every list and every count includes them.
Result<db::Connection> open_reports_connection(const db::Database& database, const KeptReports& kept);

// The failure of a command that reads reports, as every report command words it.
std::unexpected<std::string> fetch_failure(const std::string& why);

// The conditions of `filter` as a WHERE clause (" WHERE date >= ? AND ...", empty when it selects
// every report); the values they bind are appended to `params`, in order.
std::string filter_conditions(const ReportFilter& filter, std::vector<db::Param>& params);

}  // namespace reports
