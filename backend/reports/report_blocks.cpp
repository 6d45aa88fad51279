/*
 * Keeps report_blocks up to date and reads counts and positions from it. close_report_blocks reads
 * the newest closed block, then the settled reports after it, and inserts one row for each full
 * run of kBlockReports. all_reports closes what it can first, then sums the blocks and counts the
 * short tail after them one report at a time. position_of counts the whole blocks before an id,
 * then the reports between those blocks and the id.
 */
#include "reports/report_blocks.hpp"

#include <string>

#include "db/database.hpp"

namespace reports {

namespace {

// Reports this close to the newest id are left out of closed blocks for now.
constexpr std::int64_t kSettlingIds = 50;
// Reports read at once while closing blocks: a year of reports closes in a few such steps, each
// well within the connection's read timeout.
constexpr std::int64_t kClosingStep = 500 * kBlockReports;

// The defaults mean no block is closed yet: the next block is numbered 0, and reading begins after
// id 0.
struct LastBlock {
    std::int64_t number = -1;  // -1: none closed yet
    std::int64_t last_id = 0;
};

Result<LastBlock> last_block(db::Connection& conn) {
    auto row = conn.query_first("SELECT block, last_id FROM report_blocks ORDER BY block DESC LIMIT 1");
    if (!row) return fail(row.error());
    if (!*row) return LastBlock{};
    auto number = (*row)->int64(0);
    if (!number) return fail(number.error());
    auto last_id = (*row)->int64(1);
    if (!last_id) return fail(last_id.error());
    return LastBlock{*number, *last_id};
}

// One report while blocks are closed or counted: its id and whether it passed or failed.
struct Outcome {
    std::int64_t id;
    bool passed, failed;
};

Result<Outcome> outcome_of(const db::Row& row) {
    auto id = row.int64(0);
    if (!id) return fail(id.error());
    // The comparisons come back as text, and only "1" counts as passed or failed.
    auto passed = row.text(1), failed = row.text(2);
    if (!passed) return fail(passed.error());
    if (!failed) return fail(failed.error());
    return Outcome{*id, *passed == "1", *failed == "1"};
}

// The reports after `after_id` and up to `up_to_id`, in the order stored, at most `limit`.
Result<std::vector<Outcome>> outcomes(db::Connection& conn, std::int64_t after_id, std::int64_t up_to_id,
                                      std::int64_t limit) {
    auto rows = conn.select(
        "SELECT id, result = 'PASS', result = 'FAIL' FROM report_table WHERE id > ? AND id <= ? ORDER BY id LIMIT ?",
        {after_id, up_to_id, limit});
    if (!rows) return fail(rows.error());
    return db::read_rows(*rows, outcome_of);
}

Result<std::int64_t> newest_id(db::Connection& conn) {
    // COALESCE answers 0 for an empty table instead of NULL.
    auto row = conn.query_first("SELECT COALESCE(MAX(id), 0) FROM report_table");
    if (!row) return fail(row.error());
    if (!*row) return 0;
    return (*row)->int64(0);
}

}  // namespace

Result<std::uint32_t> close_report_blocks(db::Connection& conn) {
    auto newest = newest_id(conn);
    if (!newest) return fail(newest.error());
    // With a newest id of 1000, settled is 950, so ids 951 to 1000 stay out of any block for now.
    const std::int64_t settled = *newest - kSettlingIds;
    std::uint32_t closed = 0;
    while (true) {
        auto last = last_block(conn);
        if (!last) return fail(last.error());
        // With last_id 800 and settled 950, only 150 ids remain, which is fewer than a block, so
        // nothing is read.
        if (settled - last->last_id < kBlockReports) return closed;  // fewer ids than a block, so fewer reports
        auto read = outcomes(conn, last->last_id, settled, kClosingStep);
        if (!read) return fail(read.error());
        // Only whole blocks are closed: 450 reports read make 2 blocks, and the last 50 wait for a
        // later call.
        const std::size_t blocks = read->size() / kBlockReports;
        if (blocks == 0) return closed;

        std::string sql = "INSERT INTO report_blocks (block, first_id, last_id, passes, fails) VALUES ";
        std::vector<db::Param> values;
        // Block b holds the read indices from b × kBlockReports up to the next block's first
        // index. It is named by the ids of its first and last report and numbered on from the last
        // closed block.
        for (std::size_t b = 0; b < blocks; ++b) {
            std::int32_t passes = 0, fails = 0;
            for (std::size_t i = b * kBlockReports; i < (b + 1) * kBlockReports; ++i) {
                passes += (*read)[i].passed;
                fails += (*read)[i].failed;
            }
            sql += b ? ", (?, ?, ?, ?, ?)" : "(?, ?, ?, ?, ?)";
            values.insert(values.end(), {last->number + 1 + static_cast<std::int64_t>(b), (*read)[b * kBlockReports].id,
                                         (*read)[(b + 1) * kBlockReports - 1].id, passes, fails});
        }
        auto inserted = conn.execute(sql, values);
        if (!inserted) {
            // A duplicate entry means another process inserted these blocks first; the blocks this
            // call closed earlier stay counted.
            if (inserted.error().find("Duplicate entry") != std::string::npos) return closed;  // closed meanwhile
            return fail(inserted.error());
        }
        closed += static_cast<std::uint32_t>(blocks);
        // A full step may leave more settled reports, so the loop reads the newest block again and
        // goes on.
        if (read->size() < static_cast<std::size_t>(kClosingStep)) return closed;
    }
}

Result<ReportSummary> all_reports(db::Connection& conn) {
    // Closing the blocks first keeps the tail read below down to the few newest reports.
    if (auto closed = close_report_blocks(conn); !closed) return fail(closed.error());
    ReportSummary all;
    auto blocks = conn.query("SELECT first_id, last_id, passes, fails FROM report_blocks ORDER BY block");
    if (!blocks) return fail(blocks.error());
    all.starts.reserve(blocks->size() + 2);
    for (const db::Row& block : *blocks) {
        auto first_id = block.int64(0);
        if (!first_id) return fail(first_id.error());
        auto last_id = block.int64(1);
        if (!last_id) return fail(last_id.error());
        auto passes = block.uint32(2);
        if (!passes) return fail(passes.error());
        auto fails = block.uint32(3);
        if (!fails) return fail(fails.error());
        all.starts.push_back(*first_id);
        // last_id ends as the newest block's last id, which is where the tail read starts. It
        // stays 0 without blocks, so then the tail is every report.
        all.last_id = *last_id;
        all.pass += *passes;
        all.fail += *fails;
    }
    // Each closed block holds exactly kBlockReports reports, so 3 blocks make 600.
    all.count = static_cast<std::uint32_t>(blocks->size()) * kBlockReports;

    // The reports after the last closed block: a few, unless the blocks are being closed meanwhile.
    auto tail = conn.select("SELECT id, result = 'PASS', result = 'FAIL' FROM report_table WHERE id > ? ORDER BY id",
                            {all.last_id});
    if (!tail) return fail(tail.error());
    for (const db::Row& row : *tail) {
        auto outcome = outcome_of(row);
        if (!outcome) return fail(outcome.error());
        // The tail continues the positions: at count 600 the next report begins a new run of
        // kBlockReports, so its id is added to starts.
        if (all.count % kBlockReports == 0) all.starts.push_back(outcome->id);
        all.count += 1;
        all.pass += outcome->passed;
        all.fail += outcome->failed;
        all.last_id = outcome->id;
    }
    return all;
}

Result<std::uint32_t> position_of(db::Connection& conn, std::int64_t id) {
    // The closed blocks before the report, then the reports between them and it.
    auto before = conn.select_first("SELECT COUNT(*), COALESCE(MAX(last_id), 0) FROM report_blocks WHERE last_id < ?", {id});
    if (!before) return fail(before.error());
    // An aggregate without GROUP BY answers one row, so a missing row is treated as a failure
    // here.
    if (!*before) return fail("No count of report blocks");
    auto blocks = (*before)->uint32(0);
    if (!blocks) return fail(blocks.error());
    auto after_id = (*before)->int64(1);
    if (!after_id) return fail(after_id.error());
    auto rest = conn.select_first("SELECT COUNT(*) FROM report_table WHERE id > ? AND id < ?", {*after_id, id});
    if (!rest) return fail(rest.error());
    if (!*rest) return fail("No count of reports");
    auto reports = (*rest)->uint32(0);
    if (!reports) return fail(reports.error());
    return *blocks * kBlockReports + *reports;
}

}  // namespace reports
