#pragma once
// The report list by position (table report_blocks): block b holds the reports at positions
// [b × kBlockReports, (b + 1) × kBlockReports) in the order stored, named by the ids of its first
// and last report, with its passes and fails. Reports are only ever appended, so a closed block
// never changes: the report at any position, and the counts of all reports, come from the blocks
// and the few reports stored after the last one, however many reports there are.
#include <cstdint>
#include <vector>

#include "common/result.hpp"
#include "reports/reports.hpp"

namespace db {
class Connection;
}

namespace reports {

constexpr std::int32_t kBlockReports = 200;

// Closes a block for every kBlockReports reports stored since the last closed one, and answers how
// many it closed. The newest reports wait: an insert that began before a later one may still be
// committing, and a block is closed only over reports that are all there. Another process closing
// the same blocks at the same moment is no fault: the first one's blocks stay.
Result<std::uint32_t> close_report_blocks(db::Connection& conn);

// Every report, counted: the id of the report at each position b × kBlockReports, and of the last
// (0 when there is no report). The block size is left for the caller to set.
Result<ReportSummary> all_reports(db::Connection& conn);

// The position of the report `id` in the order stored.
Result<std::uint32_t> position_of(db::Connection& conn, std::int64_t id);

}  // namespace reports
