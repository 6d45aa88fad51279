// Pass/fail counters and test reports, against the private MariaDB server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "reports/reports.hpp"
#include "reports/unsaved_reports.hpp"
#include "support/test_db.hpp"

using Rows = std::vector<std::vector<std::string>>;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// The text update_test_result_count returns when the counter was raised.
const std::string kRaised = "Test result count updated successfully";

class Reports : public ::testing::Test {
protected:
    // Each test starts from a reset database, so the rows it reads are only the ones it wrote.
    void SetUp() override { test_db::reset_database(); }

    // Runs update_test_result_count and keeps what it printed.
    Result<std::string> raise(const std::string& name, const std::string& counter) {
        // update_test_result_count prints its progress to stdout; capturing it lets the tests
        // check how far a call got, for example that an invalid counter stops before the part is
        // looked up.
        CaptureStdout();
        auto result = reports::update_test_result_count(test_station().database, name, counter);
        printed = GetCapturedStdout();
        return result;
    }
    std::string printed;
};

// Fails with the call's error text or with the counts actually read, so an EXPECT_TRUE shows why
// it failed.
testing::AssertionResult counts_are(const Result<reports::PartResultCounts>& counts, std::int32_t pass, std::int32_t fail) {
    if (!counts) return testing::AssertionFailure() << counts.error();
    if (counts->pass != pass || counts->fail != fail)
        return testing::AssertionFailure() << "pass " << counts->pass << ", fail " << counts->fail;
    return testing::AssertionSuccess();
}

}  // namespace

// The second call finds the row the first inserted and inserts no other; after the UPDATE the
// counts read are the row's new values.
TEST_F(Reports, AFirstUseCreatesTheCounterRowOnce) {
    EXPECT_TRUE(counts_are(reports::get_or_insert_test_result_count(test_station().database, "T-100"), 0, 0));
    EXPECT_TRUE(counts_are(reports::get_or_insert_test_result_count(test_station().database, "T-100"), 0, 0));
    EXPECT_EQ(test_db::rows("SELECT * FROM part_add"), (Rows{{"T-100", "0", "0"}}));
    test_db::run("UPDATE part_add SET pass_ = 4, fail_ = 1");
    EXPECT_TRUE(counts_are(reports::get_or_insert_test_result_count(test_station().database, "T-100"), 4, 1));
}

TEST_F(Reports, ARaiseAddsOneToTheChosenCounterOnly) {
    // T-200 shows that a raise touches only the named part's row.
    test_db::run("INSERT INTO part_add (part_name, pass_, fail_) VALUES ('T-100', 4, 1), ('T-200', 7, 7)");
    EXPECT_EQ(raise("T-100", "pass_"), kRaised);
    // Exists value is the counter before the raise: pass_ goes from 4 to 5, then fail_ from 1 to
    // 2.
    EXPECT_EQ(printed, "Job count function called\nExists value: 4\n");
    EXPECT_EQ(raise("T-100", "fail_"), kRaised);
    EXPECT_EQ(printed, "Job count function called\nExists value: 1\n");
    EXPECT_EQ(test_db::rows("SELECT * FROM part_add"), (Rows{{"T-100", "5", "2"}, {"T-200", "7", "7"}}));
}

TEST_F(Reports, ARaiseOfANameWithoutARowCreatesNone) {
    // A missing part is an error, not a new row at zero, and the progress line prints none for it.
    EXPECT_EQ(raise("T-999", "pass_"), fail("Part not found"));
    EXPECT_EQ(printed, "Job count function called\nExists value: none\n");
    EXPECT_TRUE(test_db::rows("SELECT * FROM part_add").empty());
}

TEST_F(Reports, OnlyTheTwoCounterNamesAreAccepted) {
    test_db::run("INSERT INTO part_add (part_name, pass_, fail_) VALUES ('T-100', 4, 1)");
    // Near-misses of the two names, and texts that would change an SQL statement they were put
    // into, are each refused. Only the first progress line is printed, so the refusal comes before
    // the lookup, and the row keeps 4 and 1.
    for (const std::string counter : {"PASS", "", "pass_ ", "pass_, fail_", "pass_ = 0 --", "part_name", "fail"}) {
        EXPECT_EQ(raise("T-100", counter), fail("Invalid counter '" + counter + "': only pass_ and fail_ can be raised"));
        EXPECT_EQ(printed, "Job count function called\n") << counter;
    }
    EXPECT_EQ(test_db::rows("SELECT * FROM part_add"), (Rows{{"T-100", "4", "1"}}));
}

TEST_F(Reports, CountsBeyondTheirRangeFailWithTheirTexts) {
    // 4294967295 is the largest unsigned 32-bit value: the server refuses to raise it further, and
    // the counts, compared as std::int32_t, cannot hold it, so both calls fail with texts that say
    // which step failed.
    test_db::run("INSERT INTO part_add (part_name, pass_, fail_) VALUES ('T-100', 4294967295, 0)");
    auto raised = raise("T-100", "pass_");
    ASSERT_FALSE(raised);
    EXPECT_TRUE(raised.error().starts_with("Failed to update count: Out of range value")) << raised.error();
    // The raise failed after the lookup, so its Exists value line was still printed.
    EXPECT_EQ(printed, "Job count function called\nExists value: 4294967295\n");

    auto counts = reports::get_or_insert_test_result_count(test_station().database, "T-100");
    ASSERT_FALSE(counts);
    EXPECT_EQ(counts.error(), "Failed to fetch test counts: The column pass_ holds '4294967295', not a 32-bit integer");

    auto inserted = reports::get_or_insert_test_result_count(test_station().database, std::string(256, 'T'));  // the column holds 255
    ASSERT_FALSE(inserted);
    EXPECT_EQ(inserted.error(), "Failed to insert new part: Data too long for column 'part_name' at row 1");
}

TEST_F(Reports, OverlappingRaisesAreAllCounted) {
    test_db::run("INSERT INTO part_add (part_name, pass_, fail_) VALUES ('T-100', 0, 0)");
    // 8 threads raise pass_ 25 times each on one row, so the row must end at 200 with no raise
    // lost or failed.
    constexpr int kThreads = 8, kEach = 25;
    std::atomic<int> failures = 0;
    CaptureStdout();  // 400 progress lines
    {
        // The jthreads join when this block ends, so the captured output is read only after every
        // raise has printed.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < kEach; ++i)
                    if (reports::update_test_result_count(test_station().database, "T-100", "pass_") != Result<std::string>(kRaised)) ++failures;
            });
    }
    const std::string printed = GetCapturedStdout();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(test_db::rows("SELECT * FROM part_add"), (Rows{{"T-100", std::to_string(kThreads * kEach), "0"}}));
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 2 * kThreads * kEach);  // whole lines, never mixed
}

TEST_F(Reports, OverlappingFirstUsesMakeOneRowAndAllAnswer) {
    // 6 threads ask for the same 10 new names at once: every call must answer 0 and 0, and each
    // name must get one row.
    constexpr int kThreads = 6, kNames = 10;
    std::atomic<int> failures = 0;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                for (int n = 0; n < kNames; ++n)
                    if (!counts_are(reports::get_or_insert_test_result_count(test_station().database, "new " + std::to_string(n)), 0, 0)) ++failures;
            });
    }
    EXPECT_EQ(failures, 0);
    // COUNT(*) equal to COUNT(DISTINCT part_name), both 10, means no name got a second row.
    EXPECT_EQ(test_db::rows("SELECT COUNT(*), COUNT(DISTINCT part_name) FROM part_add"),
              (Rows{{std::to_string(kNames), std::to_string(kNames)}}));
}

// Commands on several threads keep reports and store the kept ones at the same time: each
// report reaches the table once, and none stays behind.
TEST_F(Reports, ReportsKeptWhileOtherCommandsStoreThemAreEachStoredOnce) {
    // 4 threads keep 20 reports each through keep_unsaved while 2 threads call
    // count_report_entries, which stores what is kept, until every keeper is done.
    constexpr int kKeepers = 4, kEach = 20;
    std::atomic<int> keeping = kKeepers, failures = 0;
    testing::internal::CaptureStderr();  // a line for each report kept
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kKeepers; ++t)
            threads.emplace_back([&, t] {
                // Each report's part number is unique to its thread and turn, so COUNT(DISTINCT
                // part_no) shows one row per report.
                for (int i = 0; i < kEach; ++i)
                    if (!test_station().kept_reports.keep_unsaved({"P-" + std::to_string(t) + "-" + std::to_string(i), "", "", "", "", "",
                                                "", "", "", ""}))
                        ++failures;
                // Lowered only after a keeper's last report, so the counting threads run until all
                // 80 are kept.
                --keeping;
            });
        for (int t = 0; t < 2; ++t)
            threads.emplace_back([&] {
                while (keeping > 0)
                    if (!reports::count_report_entries(test_station().database, test_station().kept_reports)) ++failures;
            });
    }
    // The keep lines on stderr are discarded; only the stored rows and the kept file are checked.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(failures, 0);
    // This last count stores whatever the counting threads had not: 4 × 20 = 80 rows, each part
    // number once, and the kept file removed.
    EXPECT_EQ(reports::count_report_entries(test_station().database, test_station().kept_reports), Result<std::uint32_t>(kKeepers * kEach));
    EXPECT_EQ(test_db::rows("SELECT COUNT(DISTINCT part_no) FROM report_table"),
              (Rows{{std::to_string(kKeepers * kEach)}}));
    EXPECT_FALSE(std::filesystem::exists(test_station().kept_reports.path()));
}

TEST_F(Reports, ReportsAreStoredAsSentAndListedInFull) {
    // An empty table gives an empty list, not an error.
    auto none = reports::fetch_report_entries(test_station().database, test_station().kept_reports);
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());

    // A report of empty fields is stored too; the second report carries a serial as an eleventh
    // value.
    ASSERT_TRUE(reports::save_report_to_db(test_station().database, test_station().kept_reports, test_station().session, test_station().metrics, {"", "", "", "", "", "", "", "", "", ""}));
    ASSERT_TRUE(reports::save_report_to_db(test_station().database, test_station().kept_reports, test_station().session, test_station().metrics, {"T-100", "2024-05-01", "10:15:02", "A", "otto", "WO1", "FC1", "PASS",
                                           "(TestItem:10 ok) PASS", "PASS", std::string("P100FC1WO101-05-2024123456")}));
    auto entries = reports::fetch_report_entries(test_station().database, test_station().kept_reports);
    ASSERT_TRUE(entries) << entries.error();
    ASSERT_EQ(entries->size(), 2u);
    // Entries come back in the order stored, so index 1 is the second save.
    const reports::Report& e = (*entries)[1];
    EXPECT_EQ(std::vector<std::string>({e.part_no, e.date, e.time, e.shift, e.op_name, e.wo, e.fc, e.result,
                                        e.res_data, e.error}),
              std::vector<std::string>({"T-100", "2024-05-01", "10:15:02", "A", "otto", "WO1", "FC1", "PASS",
                                        "(TestItem:10 ok) PASS", "PASS"}));
    EXPECT_EQ((*entries)[0].part_no + (*entries)[0].res_data + (*entries)[0].error, "");
    // The label's serial is stored beside the ten columns; without one it is empty.
    EXPECT_EQ(test_db::rows("SELECT serial FROM report_table ORDER BY id"), (Rows{{""}, {"P100FC1WO101-05-2024123456"}}));
}

TEST_F(Reports, ARangeIsTheReportsAtThosePositionsInTheOrderStored) {
    // Ids with gaps (rows deleted by hand), so a position is not an id.
    for (int i = 0; i < 25; ++i) {
        ASSERT_TRUE(reports::save_report_to_db(test_station().database, test_station().kept_reports, test_station().session, test_station().metrics, {"P" + std::to_string(i), "", "", "", "", "", "", "", "", ""}));
        // After reports 0, 5, 10, 15 and 20 a gap row is saved; all five are deleted below,
        // leaving holes among the ids.
        if (i % 5 == 0) {
            ASSERT_TRUE(reports::save_report_to_db(test_station().database, test_station().kept_reports, test_station().session, test_station().metrics, {"gap", "", "", "", "", "", "", "", "", ""}));
        }
    }
    test_db::run("DELETE FROM report_table WHERE part_no = 'gap'");
    // Gives the range's part numbers, or the error as a one-element list, so each case is a single
    // EXPECT_EQ.
    auto part_numbers = [](std::int32_t start, std::int32_t count) {
        auto range = reports::fetch_report_range(test_station().database, test_station().kept_reports, start, count);
        if (!range) return std::vector<std::string>{"error: " + range.error()};
        std::vector<std::string> numbers;
        for (const auto& entry : *range) numbers.push_back(entry.part_no);
        return numbers;
    };
    // The deleted gap rows are not counted: 30 saved, 25 left.
    EXPECT_EQ(reports::count_report_entries(test_station().database, test_station().kept_reports), Result<std::uint32_t>(25u));
    // Positions count the remaining reports from 0, so position 10 is P10 although its id lies
    // past the holes.
    EXPECT_EQ(part_numbers(0, 3), (std::vector<std::string>{"P0", "P1", "P2"}));
    EXPECT_EQ(part_numbers(10, 2), (std::vector<std::string>{"P10", "P11"}));
    EXPECT_EQ(part_numbers(23, 10), (std::vector<std::string>{"P23", "P24"}));  // cut at the end
    // A start at or past the end gives an empty list rather than an error, as does a count of 0.
    EXPECT_EQ(part_numbers(25, 10), std::vector<std::string>{});
    EXPECT_EQ(part_numbers(0, 0), std::vector<std::string>{});
    // kMaxReportRange, the largest count accepted, still returns just the 25 there are.
    EXPECT_EQ(part_numbers(0, reports::kMaxReportRange).size(), 25u);

    const std::string invalid = "error: Invalid report range: start must be 0 or more and count from 0 to 1000";
    // A negative start, a negative count and a count over 1000 each get the same text.
    for (auto [start, count] : {std::pair{-1, 10}, {0, -1}, {0, 1001}})
        EXPECT_EQ(part_numbers(start, count), std::vector<std::string>{invalid}) << start << " " << count;
}

// Reports kept while the database was away (see the server-down tests for the keeping).
TEST_F(Reports, KeptReportsAreStoredInOrderAheadOfTheNextOne) {
    // P-0 is stored first so that its key can go into a kept line below, as a line kept for a
    // report already stored.
    ASSERT_TRUE(reports::save_report_to_db(test_station().database, test_station().kept_reports, test_station().session, test_station().metrics, {"P-0", "", "", "", "", "", "", "", "", ""}));
    const std::string path = test_station().kept_reports.path();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The key is read as lowercase hex, the form the kept P-0 line below carries it in.
    const std::string key = test_db::rows("SELECT LOWER(HEX(report_key)) FROM report_table")[0][0];
    std::ofstream(path) << R"(["P-1","","","","","","","","",""])" "\n"
                        << R"(["P-0","","","","","","","","","","",")" + key + R"("])" "\n"  // stored before the outage
                        << R"(["P-2","","","","","","","","half)" "\n"  // cut off by a power loss
                        << R"(["P-3","","","","","","","","","x"])" "\n"
                        << R"(["P-5","","","","","","","","","","S-5"])" "\n";  // kept with its serial
    // Saving P-4 first stores the kept lines in file order: P-1, P-3 with its error x and P-5 with
    // its serial. The P-0 line is skipped by its key, and the cut-off P-2 line is moved to the
    // .unreadable file.
    ASSERT_TRUE(reports::save_report_to_db(test_station().database, test_station().kept_reports, test_station().session, test_station().metrics, {"P-4", "", "", "", "", "", "", "", "", ""}));
    EXPECT_EQ(test_db::rows("SELECT part_no, error, serial FROM report_table ORDER BY id"),
              (Rows{{"P-0", "", ""}, {"P-1", "", ""}, {"P-3", "x", ""}, {"P-5", "", "S-5"}, {"P-4", "", ""}}));
    // With every kept line handled, the kept file is removed.
    EXPECT_FALSE(std::filesystem::exists(path));
    std::stringstream unreadable;
    unreadable << std::ifstream(path + ".unreadable").rdbuf();
    // The .unreadable file holds the bad line as it was read, line end included.
    EXPECT_EQ(unreadable.str(), R"(["P-2","","","","","","","","half)" "\n");
    std::filesystem::remove(path + ".unreadable");

    // The report list takes them in too.
    std::ofstream(path) << R"(["P-6","","","","","","","","",""])" "\n";
    // P-0, P-1, P-3, P-5 and P-4 are stored already; counting stores P-6 and gives 6.
    EXPECT_EQ(reports::count_report_entries(test_station().database, test_station().kept_reports), Result<std::uint32_t>(6u));
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A power loss while a report was being kept leaves its line cut off, without a line end: the
// next report kept starts on a line of its own and is stored, and only the cut-off one is set aside.
TEST_F(Reports, AReportKeptAfterALineCutOffIsStoredWhole) {
    const std::string path = test_station().kept_reports.path();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The second line has no closing bracket and no line end.
    std::ofstream(path) << R"(["P-1","","","","","","","","",""])" "\n" << R"(["P-2","","","","","","","","ha)";
    // keep_unsaved must start P-3 on a line of its own; appended straight after the cut-off text,
    // the two would form one line.
    ASSERT_TRUE(test_station().kept_reports.keep_unsaved({"P-3", "", "", "", "", "", "", "", "", ""}));
    ASSERT_TRUE(reports::save_report_to_db(test_station().database, test_station().kept_reports, test_station().session, test_station().metrics, {"P-4", "", "", "", "", "", "", "", "", ""}));
    EXPECT_EQ(test_db::rows("SELECT part_no FROM report_table ORDER BY id"), (Rows{{"P-1"}, {"P-3"}, {"P-4"}}));
    std::stringstream unreadable;
    unreadable << std::ifstream(path + ".unreadable").rdbuf();
    // Here the cut-off line had no line end in the kept file; the .unreadable file holds it with
    // one.
    EXPECT_EQ(unreadable.str(), R"(["P-2","","","","","","","","ha)" "\n");
    std::filesystem::remove(path + ".unreadable");
}

// A kept report the database refuses (here a shift name longer than its column) holds back none
// of the reports kept after it; it stays kept, and the journal says why.
TEST_F(Reports, AKeptReportTheDatabaseRefusesHoldsBackNoneAfterIt) {
    const std::string path = test_station().kept_reports.path();
    // The shift value is longer than its column, so the server refuses this line.
    const std::string refused = R"(["P-2","","","a shift name longer than its column","","","","","",""])";
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << R"(["P-1","","","","","","","","",""])" "\n"
                        << refused << "\n"
                        << R"(["P-3","","","","","","","","",""])" "\n";
    testing::internal::CaptureStderr();
    ASSERT_TRUE(reports::save_report_to_db(test_station().database, test_station().kept_reports, test_station().session, test_station().metrics, {"P-4", "", "", "", "", "", "", "", "", ""}));
    const std::string journal = testing::internal::GetCapturedStderr();
    // P-1 and P-3 on either side of the refused line are stored, and P-4 after them.
    EXPECT_EQ(test_db::rows("SELECT part_no FROM report_table ORDER BY id"), (Rows{{"P-1"}, {"P-3"}, {"P-4"}}));
    std::stringstream kept;
    kept << std::ifstream(path).rdbuf();
    // Only the refused line stays in the kept file, with its line end.
    EXPECT_EQ(kept.str(), refused + "\n");
    EXPECT_TRUE(journal.starts_with("A kept report is refused by the database and stays kept: Data too long")) << journal;
}

TEST_F(Reports, TheLongestTesterReplyIsStoredWhole) {
    // Two seconds of line noise at 115200 baud, every byte turned into U+FFFD.
    std::string reply;
    // Each U+FFFD is three bytes in UTF-8, so the reply is 69120 bytes; reading it back equal
    // shows none of it was cut.
    for (int i = 0; i < 23040; ++i) reply += "\xEF\xBF\xBD";
    ASSERT_TRUE(reports::save_report_to_db(test_station().database, test_station().kept_reports, test_station().session, test_station().metrics, {"T-100", "", "", "", "", "", "", "FAIL", reply, "FAIL"}));
    auto entries = reports::fetch_report_range(test_station().database, test_station().kept_reports, 0, 1);
    ASSERT_TRUE(entries) << entries.error();
    EXPECT_EQ(entries->at(0).res_data, reply);
}

// A report is itself, not its contents: two parts tested in the same displayed second with the
// same reply (or the hour repeated when daylight saving time ends, or a clock set back) are two
// reports, and so are two that differ only in their label.
TEST_F(Reports, ReportsWithEqualContentsAreAllStored) {
    struct Case {
        const char* what;
        std::optional<std::string> first_serial, second_serial;
    };
    // Each case resets the database and saves two reports with the same fields and the case's
    // serials; every pair must give two rows with two different report keys.
    for (const Case& c : {Case{"the same date, time and reply twice", std::nullopt, std::nullopt},
                          Case{"the same labels twice", "PN1FC1WO101-05-2024000001", "PN1FC1WO101-05-2024000001"},
                          Case{"differing only by their labels", "PN1FC1WO101-05-2024000001", "PN1FC1WO101-05-2024000002"}}) {
        test_db::reset_database();
        // value_or gives the empty serial when a case has none.
        for (const auto& serial : {c.first_serial, c.second_serial})
            ASSERT_TRUE(reports::save_report_to_db(test_station().database, test_station().kept_reports, test_station().session, test_station().metrics, {"T-100", "2024-10-27", "02:30:15", "A", "otto", "WO1", "FC1", "PASS",
                                                   "(TestItem:10) PASS", "PASS", serial.value_or("")}))
                << c.what;
        EXPECT_EQ(reports::count_report_entries(test_station().database, test_station().kept_reports), Result<std::uint32_t>(2u)) << c.what;
        EXPECT_EQ(test_db::rows("SELECT COUNT(DISTINCT report_key) FROM report_table"), (Rows{{"2"}})) << c.what;
    }
}

// A kept report is recognised by its key alone: stored already, it is not stored again, also when
// it was kept by a version that wrote no key (its key is then made from its line, the same at
// every reading).
TEST_F(Reports, AKeptReportIsStoredOnceByItsKey) {
    // P-0's key, read as hex, is written below into a kept line to mark that line as stored
    // already.
    ASSERT_TRUE(reports::save_report_to_db(test_station().database, test_station().kept_reports, test_station().session, test_station().metrics, {"P-0", "", "", "", "", "", "", "", "", ""}));
    const std::string key = test_db::rows("SELECT LOWER(HEX(report_key)) FROM report_table")[0][0];
    const std::string path = test_station().kept_reports.path();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const std::string legacy = R"(["P-1","","","","","","","","","","S-1"])";
    // The P-0 line with the stored key is skipped; the P-0 line with another key is a new report
    // and is stored; the legacy line has a serial but no key, so its key is made from its text.
    std::ofstream(path) << R"(["P-0","","","","","","","","","","",")" + key + R"("])" "\n"  // stored before
                        << R"(["P-0","","","","","","","","","","","00000000000000000000000000000001"])" "\n"
                        << legacy << "\n";
    // The first P-0, the second P-0 and P-1: 3.
    EXPECT_EQ(reports::count_report_entries(test_station().database, test_station().kept_reports), Result<std::uint32_t>(3u));
    std::ofstream(path) << legacy << "\n";  // as a run killed before it could remove the line leaves it
    // The legacy line's key, made again from the same text, matches the row stored from it, so
    // nothing is added and the count stays 3.
    EXPECT_EQ(reports::count_report_entries(test_station().database, test_station().kept_reports), Result<std::uint32_t>(3u));
    EXPECT_EQ(test_db::rows("SELECT part_no, serial FROM report_table ORDER BY id"),
              (Rows{{"P-0", ""}, {"P-0", ""}, {"P-1", "S-1"}}));
    EXPECT_FALSE(std::filesystem::exists(path));
}

// ---- Finding reports ------------------------------------------------------------------------------

namespace {

// Reports with gaps in their ids (as refused saves leave), three parts, five days, four operators,
// every seventh a FAIL, and a label on each; ids from `first`.
void store_reports(int count, int first = 0) {
    // A count of 0 or less stores nothing, since the INSERT would have no values.
    if (count <= 0) return;
    std::string values;
    for (int i = first; i < first + count; ++i) {
        const std::string n = std::to_string(i);
        // The id is 1 + i + i / 37 * 3: reports 0 to 36 get ids 1 to 37 and report 37 gets 41,
        // leaving three ids unused after each run of 37. The day is 1 + i / 100 % 5, so reports
        // 500 to 599 are on 2026-05-01 again. The time holds i itself, which the label tests use
        // to tell reports apart.
        values += std::string(i > first ? "," : "") + "(" + std::to_string(1 + i + i / 37 * 3) + ", 'P" +
                  std::to_string(i % 3) + "', '2026-05-0" + std::to_string(1 + i / 100 % 5) + "', '10:00:" + n +
                  "', 'A', 'op" + std::to_string(i % 4) + "', 'W', 'F', '" + (i % 7 == 0 ? "FAIL" : "PASS") +
                  "', '(TestItem) " + n + "', 'E', 'LABEL-" + n + "')";
    }
    // The ids are given in the INSERT, so the gaps are in the table as computed above.
    test_db::run("INSERT INTO report_table (id, part_no, date, time, shift, op_name, wo, fc, result, res_data, error, "
                 "serial) VALUES " + values);
}

using reports::OptionalText;
struct Filter {
    OptionalText from = {}, to = {}, part_no = {}, result = {}, op_name = {};
};

// What a filter selects, worked out here from every report: their ids in the order stored.
std::vector<std::int64_t> selected_ids(const Filter& f, const std::string& with_result = "") {
    // Applies the filters in the test itself: an absent or empty filter matches all, dates compare
    // as yyyy-mm-dd text with both ends included, and with_result narrows to one result further.
    // ORDER BY id makes the ids ascending.
    std::vector<std::int64_t> ids;
    for (const auto& r : test_db::rows("SELECT id, date, part_no, result, op_name FROM report_table ORDER BY id")) {
        auto is = [](const OptionalText& wanted, const std::string& value) { return !wanted || wanted->empty() || *wanted == value; };
        if ((f.from && !f.from->empty() && r[1] < *f.from) || (f.to && !f.to->empty() && r[1] > *f.to)) continue;
        if (is(f.part_no, r[2]) && is(f.result, r[3]) && is(f.op_name, r[4]) && (with_result.empty() || r[3] == with_result))
            ids.push_back(std::stoll(r[0]));
    }
    return ids;
}

// How many of `ids` have the result `result`.
std::uint32_t count_where(const std::vector<std::int64_t>& ids, const std::string& result) {
    // with is ascending, so binary_search can look each id up.
    const auto with = selected_ids({}, result);
    return static_cast<std::uint32_t>(
        std::count_if(ids.begin(), ids.end(), [&](std::int64_t id) { return std::binary_search(with.begin(), with.end(), id); }));
}

// The summary, and every block read by its starts, agree with the reports the filter selects.
testing::AssertionResult summary_and_blocks_agree(const Filter& f) {
    const std::vector<std::int64_t> ids = selected_ids(f);
    auto summary = reports::summarize_reports(test_station().database, test_station().kept_reports, f.from, f.to, f.part_no, f.result, f.op_name);
    if (!summary) return testing::AssertionFailure() << summary.error();
    // The block size must be 200, and the counts must match the ones worked out in the test;
    // UNKNOWN reports count but are neither pass nor fail.
    if (summary->count != ids.size() || summary->pass != count_where(ids, "PASS") ||
        summary->fail != count_where(ids, "FAIL") || summary->block_size != 200)
        return testing::AssertionFailure() << "count " << summary->count << " of " << ids.size() << ", pass "
                                           << summary->pass << ", fail " << summary->fail;
    std::vector<std::int64_t> starts, read;
    // The starts are the selected ids at positions 0, 200, 400 and so on: 930 reports with no
    // filter give five starts.
    for (std::size_t i = 0; i < ids.size(); i += 200) starts.push_back(ids[i]);
    if (summary->starts != starts) return testing::AssertionFailure() << "other starts";
    // With nothing selected, last_id is 0.
    if (summary->last_id != (ids.empty() ? 0 : ids.back())) return testing::AssertionFailure() << "last " << summary->last_id;
    for (std::size_t b = 0; b < starts.size(); ++b) {
        // A block holds the ids from its start up to but not including toId, so toId is the next
        // start, or last_id + 1 for the final block.
        const auto to = static_cast<std::int32_t>(b + 1 < starts.size() ? starts[b + 1] : summary->last_id + 1);
        auto block = reports::fetch_report_block(test_station().database, test_station().kept_reports, static_cast<std::int32_t>(starts[b]), to, 200, f.from, f.to, f.part_no,
                                                 f.result, f.op_name);
        if (!block) return testing::AssertionFailure() << block.error();
        for (const auto& report : *block) read.push_back(report.id);
    }
    // Reading every block in turn must give each selected id once, in order.
    if (read != ids) return testing::AssertionFailure() << "blocks read " << read.size() << " reports of " << ids.size();
    return testing::AssertionSuccess();
}

}  // namespace

TEST_F(Reports, ASummaryCountsWhatTheFiltersSelectAndEachOfItsBlocksIsReadByKey) {
    store_reports(930);
    // Empty texts must act as no filter. The later filters cover dates alone, a date with a part,
    // a result, a combination, an operator alone, and a part no report has.
    const Filter filters[] = {
        {},
        {"", "", "", "", ""},
        {"2026-05-02", "2026-05-03"},
        {"2026-05-04", std::nullopt},
        {std::nullopt, "2026-05-01", "P1"},
        {"2026-05-03", "2026-05-03", "P2", std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt, "FAIL"},
        {std::nullopt, std::nullopt, "P0", "PASS", "op2"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "op3"},
        {std::nullopt, std::nullopt, "P9"},  // selects nothing
    };
    for (const Filter& f : filters)
        EXPECT_TRUE(summary_and_blocks_agree(f)) << f.from.value_or("-") << " " << f.to.value_or("-") << " "
                                                 << f.part_no.value_or("-") << " " << f.result.value_or("-") << " "
                                                 << f.op_name.value_or("-");
    // A block holds reports from its start up to the next one only, and at most `count`.
    auto block = reports::fetch_report_block(test_station().database, test_station().kept_reports, 1, 10, 1000, {}, {}, {}, {}, {});
    ASSERT_TRUE(block) << block.error();
    // fromId 1 to toId 10 gives ids 1 to 9; the fourth is report 3, with its label and reply.
    EXPECT_EQ(block->size(), 9u);
    EXPECT_EQ(block->at(3).serial, "LABEL-3");
    EXPECT_EQ(block->at(3).res_data, "(TestItem) 3");
    // A wide id range with a count of 5 gives only 5.
    EXPECT_EQ(reports::fetch_report_block(test_station().database, test_station().kept_reports, 0, 1000000, 5, {}, {}, {}, {}, {})->size(), 5u);

    const std::string invalid =
        "Invalid report block: fromId must be 0 or more, toId no less than fromId, and count from 0 to 1000";
    // A negative fromId, a toId below fromId, a negative count and a count over 1000 all get the
    // same text.
    for (auto [from, to, count] : {std::tuple{-1, 5, 5}, {6, 5, 5}, {0, 5, -1}, {0, 5, 1001}})
        EXPECT_EQ(reports::fetch_report_block(test_station().database, test_station().kept_reports, from, to, count, {}, {}, {}, {}, {}).error(), invalid);
    // Dates not written yyyy-mm-dd, a trailing blank included, are refused both as the summary's
    // from date and as the block's to date.
    for (const std::string date : {"2026-5-1", "01-05-2026", "2026-05-01 ", "yesterday"}) {
        EXPECT_EQ(reports::summarize_reports(test_station().database, test_station().kept_reports, date, {}, {}, {}, {}).error(),
                  "Invalid date '" + date + "': dates are written yyyy-mm-dd");
        EXPECT_EQ(reports::fetch_report_block(test_station().database, test_station().kept_reports, 0, 5, 5, {}, date, {}, {}, {}).error(),
                  "Invalid date '" + date + "': dates are written yyyy-mm-dd");
    }
}

// Every report is counted from the closed blocks and the few after them; the blocks are closed as
// reports are appended, over the newest only once these have settled, and hold exactly their reports.
TEST_F(Reports, TheBlocksOfEveryReportFollowTheReportsAsTheyAreAppended) {
    // The table grows to 0, 150, 260 and then 700 reports, and the summary and blocks must agree
    // at each size.
    for (int stored : {0, 150, 260, 700}) {
        // Adds only the reports not yet stored, numbered on from those already there.
        store_reports(stored - static_cast<int>(selected_ids({}).size()), static_cast<int>(selected_ids({}).size()));
        ASSERT_TRUE(summary_and_blocks_agree({})) << stored;
    }
    const std::vector<std::int64_t> ids = selected_ids({});
    const auto blocks = test_db::rows("SELECT block, first_id, last_id, passes, fails FROM report_blocks ORDER BY block");
    // A report counts as settled when its id is at least 50 below the last one. At 700 reports the
    // last id is 1 + 699 + 18 * 3 = 754, so ids up to 704 are settled: 653 reports, giving 653 /
    // 200 = 3 closed blocks.
    std::size_t settled = 0;
    while (settled < ids.size() && ids[settled] <= ids.back() - 50) ++settled;
    ASSERT_EQ(blocks.size(), settled / 200);
    // Each closed block row gives its number, its first and last id and its PASS and FAIL counts
    // over exactly 200 consecutive reports.
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const std::vector<std::int64_t> block(ids.begin() + b * 200, ids.begin() + (b + 1) * 200);
        EXPECT_EQ(blocks[b], (std::vector<std::string>{std::to_string(b), std::to_string(block.front()),
                                                       std::to_string(block.back()),
                                                       std::to_string(count_where(block, "PASS")),
                                                       std::to_string(count_where(block, "FAIL"))}));
    }
}

TEST_F(Reports, AScannedLabelFindsItsReportsAndTheirPlaceInWhatIsShown) {
    store_reports(700);
    // Report 650 now carries the label LABEL-500.
    test_db::run("UPDATE report_table SET serial = 'LABEL-500' WHERE serial = 'LABEL-650'");  // one label, two reports
    ASSERT_TRUE(reports::summarize_reports(test_station().database, test_station().kept_reports, {}, {}, {}, {}, {}));  // closes the blocks of the first reports

    // Each report found as its time, which holds its number, then @ and its position among what
    // the filters show, or - when they leave it out.
    auto places = [](const std::string& serial, const Filter& f = {}) {
        std::vector<std::string> out;
        auto found = reports::find_report_by_serial(test_station().database, test_station().kept_reports, serial, f.from, f.to, f.part_no, f.result, f.op_name);
        if (!found) return std::vector<std::string>{found.error()};
        for (const auto& place : *found)
            out.push_back(place.report.time + "@" + (place.position ? std::to_string(*place.position) : "-"));
        return out;
    };
    // With no filter, a report's position is its number i among all reports, whatever its id.
    EXPECT_EQ(places("LABEL-7"), (std::vector<std::string>{"10:00:7@7"}));
    EXPECT_EQ(places("LABEL-420"), (std::vector<std::string>{"10:00:420@420"}));  // in a closed block
    EXPECT_EQ(places("LABEL-699"), (std::vector<std::string>{"10:00:699@699"}));  // after the last one
    EXPECT_EQ(places("LABEL-500"), (std::vector<std::string>{"10:00:500@500", "10:00:650@650"}));
    // The same bytes only: letter case and trailing blanks count, and a blank text is no label.
    test_db::run("UPDATE report_table SET serial = ' ' WHERE serial = 'LABEL-9'");
    // Lower case, a trailing blank, an unused number and blank texts find nothing; a blank search
    // does not find the blank serial written above either.
    for (const char* other : {"label-7", "LABEL-7 ", "Label-7", "LABEL-9999", "", " ", "  "})
        EXPECT_EQ(places(other), std::vector<std::string>{}) << "'" << other << "'";

    // Among what the filters show: its place there, or none when they leave it out.
    const Filter op0{.op_name = "op0"};  // 500 is op0's, 650 op2's
    const auto op0_ids = selected_ids(op0);
    // Report 500's id is 1 + 500 + 13 * 3 = 540, and its place among op0's reports is 125, since
    // op0 has every fourth report from 0.
    const auto place_500 = std::find(op0_ids.begin(), op0_ids.end(), 1 + 500 + 500 / 37 * 3) - op0_ids.begin();
    EXPECT_EQ(places("LABEL-500", op0), (std::vector<std::string>{"10:00:500@" + std::to_string(place_500), "10:00:650@-"}));
    // Report 7 is dated 2026-05-01, before the from date, so it is still found but has no
    // position.
    EXPECT_EQ(places("LABEL-7", {"2026-05-02"}), (std::vector<std::string>{"10:00:7@-"}));
}

TEST_F(Reports, TheFilterChoicesAreThePartsAndOperatorsOfTheReports) {
    // With no reports, both choice lists are empty.
    auto none = reports::report_filter_choices(test_station().database, test_station().kept_reports);
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->parts.empty() && none->operators.empty());
    store_reports(20);
    auto choices = reports::report_filter_choices(test_station().database, test_station().kept_reports);
    ASSERT_TRUE(choices) << choices.error();
    // Parts and operators come sorted, each once.
    EXPECT_EQ(choices->parts, (std::vector<std::string>{"P0", "P1", "P2"}));
    EXPECT_EQ(choices->operators, (std::vector<std::string>{"op0", "op1", "op2", "op3"}));

    // Values the collation holds equal ("p1", "P1 ") come once, as the server's DISTINCT gives them.
    test_db::run("INSERT INTO report_table (part_no, date, time, shift, op_name, wo, fc, result, res_data, error) VALUES "
                 "('p1', '2026-05-01', '1', 'A', 'Ünal', '', '', 'PASS', '', 'PASS'), "
                 "('P1 ', '2026-05-01', '2', 'A', 'op0', '', '', 'PASS', '', 'PASS'), "
                 "('Z''9', '2026-05-01', '3', 'A', 'op0', '', '', 'PASS', '', 'PASS')");
    choices = reports::report_filter_choices(test_station().database, test_station().kept_reports);
    ASSERT_TRUE(choices) << choices.error();
    EXPECT_EQ(choices->parts.size(), 4u);
    EXPECT_EQ(choices->parts.back(), "Z'9");
    // Ünal is a new operator, and in the server's order it sorts after op3.
    EXPECT_EQ(choices->operators, (std::vector<std::string>{"op0", "op1", "op2", "op3", "Ünal"}));
}

// A FAIL names who approved it: the approver given (the bin), else the Admin or QC whose password the
// window's session accepted for it, once; station-invoke's session holds none and stores what it is
// given. Every report names the station: [station] name of the settings file, else the host name.
TEST_F(Reports, AFailNamesItsApproverAndEveryReportItsStation) {
    // The station name comes from the [station] section of these settings.
    test_settings::use_settings_with("[station]\nname=Cell 7\n");
    auto save = [](const std::string& result, const std::string& approved_by) {
        bridge::StationContext& station = test_station();
        // The ten fields are given as in the other tests, and approved_by is set apart.
        reports::Report report{"P-1", "2026-05-01", "10:00:00", "A", "ada", "W1", "F1", result, "x", result};
        report.approved_by = approved_by;
        auto saved = reports::save_report_to_db(station.database, station.kept_reports, station.session, station.metrics, report);
        ASSERT_TRUE(saved) << saved.error();
    };
    // An approver that is given is stored as it is.
    save("FAIL", "rejection bin");
    rights::Session& session = test_station().session;
    EXPECT_TRUE(session.rejection_found({"qa", "QC"}));  // as a tool: the approval is not kept
    // So this FAIL stores an empty approver.
    save("FAIL", "");
    // Bound to the window, the session keeps an accepted approval for the next FAIL.
    session.bind_to_window();
    EXPECT_TRUE(session.rejection_found({"qa", "QC"}));
    // A PASS leaves the kept approval in place; the FAIL after it takes qa, and the FAIL after
    // that has none.
    save("PASS", "");
    save("FAIL", "");
    save("FAIL", "");  // the approval went with the FAIL before
    // A Supervisor's approval is not accepted, so the last FAIL has no approver either.
    EXPECT_FALSE(session.rejection_found({"sup", "Supervisor"}));
    save("FAIL", "");
    EXPECT_EQ(test_db::rows("SELECT result, approved_by, station FROM report_table ORDER BY id"),
              (Rows{{"FAIL", "rejection bin", "Cell 7"}, {"FAIL", "", "Cell 7"}, {"PASS", "", "Cell 7"},
                    {"FAIL", "qa", "Cell 7"}, {"FAIL", "", "Cell 7"}, {"FAIL", "", "Cell 7"}}));
    // Read back through fetch_report_block, index 3 is the FAIL approved by qa, with its approver
    // and station as stored.
    auto stored = reports::fetch_report_block(test_station().database, test_station().kept_reports, 0, 1000000, 10, {}, {},
                                              {}, {}, {});
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ((*stored)[3].approved_by, "qa");
    EXPECT_EQ((*stored)[3].station, "Cell 7");

    test_db::reset_database();
    // With no station name in the settings, the station is the host name.
    test_settings::use_settings_with("");
    save("PASS", "");
    char host[256] = {};
    // The buffer is zeroed and one byte less than its size is passed, so the name stays terminated
    // even if it is cut.
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(test_db::rows("SELECT station FROM report_table"), (Rows{{host}}));
}

// Lines kept on disk by earlier versions hold the first columns only (the test's ten; then the
// serial; then the key): they are stored with what they hold, the columns they did not know empty.
TEST_F(Reports, KeptLinesOfEarlierVersionsAreStoredWithWhatTheyHold) {
    const std::filesystem::path kept = test_station().kept_reports.path();
    std::filesystem::create_directories(kept.parent_path());
    // Four lines of four lengths: 10 values; 11 with a serial; 12 with an empty serial and a key
    // of 32 a's; 14, adding an approver and a station.
    std::ofstream(kept) << R"(["P-10","2026-01-01","08:00:00","A","ada","W","F","PASS","r","PASS"])" "\n"
                        << R"(["P-11","2026-01-01","08:00:01","A","ada","W","F","PASS","r","PASS","L-11"])" "\n"
                        << R"(["P-12","2026-01-01","08:00:02","A","ada","W","F","FAIL","r","FAIL","",")"
                        << std::string(32, 'a') << "\"]\n"
                        << R"(["P-14","2026-01-01","08:00:03","A","ada","W","F","FAIL","r","FAIL","",")"
                        << std::string(32, 'b') << R"(","quinn","Cell 7"])" "\n";
    auto count = reports::count_report_entries(test_station().database, test_station().kept_reports);
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, 4u);
    // Lines that carry a key keep it (1), the others get a made one (0); approver and station stay
    // empty where the line had none, rather than taking this station's name.
    EXPECT_EQ(test_db::rows("SELECT part_no, serial, LOWER(HEX(report_key)) IN (REPEAT('a', 32), REPEAT('b', 32)), "
                            "approved_by, station FROM report_table ORDER BY id"),
              (Rows{{"P-10", "", "0", "", ""},
                    {"P-11", "L-11", "0", "", ""},
                    {"P-12", "", "1", "", ""},
                    {"P-14", "", "1", "quinn", "Cell 7"}}));
    // With all four stored, the kept file is removed.
    EXPECT_FALSE(std::filesystem::exists(kept));
}
