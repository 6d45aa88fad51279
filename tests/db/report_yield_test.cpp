// The yield view's groups against the private MariaDB server: what the groups name (the hour of a
// time written either way, the night shift's day, the parts), and that for any filters the groups
// of each grouping add up to the report page's count line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/json_text.hpp"
#include "bridge/records_json.hpp"
#include "reports/report_yield.hpp"
#include "reports/reports.hpp"
#include "support/test_db.hpp"

using reports::OptionalText;

namespace {

struct Stored {
    std::string part, date, time, shift, op, result;
};

void store(const std::vector<Stored>& reports) {
    std::string values;
    for (const Stored& r : reports)
        values += std::string(values.empty() ? "" : ", ") + "('" + r.part + "', '" + r.date + "', '" + r.time + "', '" +
                  r.shift + "', '" + r.op + "', 'W', 'F', '" + r.result + "', '', '" + r.result + "')";
    test_db::run("INSERT INTO report_table (part_no, date, time, shift, op_name, wo, fc, result, res_data, error) VALUES " +
                 values);
}

struct Filter {
    OptionalText from = {}, to = {}, part_no = {}, result = {}, op_name = {};
};

Result<std::vector<reports::YieldGroup>> groups(const std::string& by, const Filter& f = {}) {
    return reports::summarize_yield(test_station().database, test_station().kept_reports, by, f.from, f.to, f.part_no,
                                    f.result, f.op_name);
}

// Each group as its JSON text, as the page receives it.
std::vector<std::string> answered(const std::string& by, const Filter& f = {}) {
    auto found = groups(by, f);
    if (!found) return {"error: " + found.error()};
    std::vector<std::string> texts;
    for (auto& group : *found) texts.push_back(bridge::Json(std::move(group)).dump());
    return texts;
}

class ReportYield : public ::testing::Test {
protected:
    void SetUp() override { test_db::reset_database(); }
};

}  // namespace

// The run page writes the time as its clock shows it: on a 24-hour clock or a 12-hour one (with a
// plain or a narrow space before AM/PM). A time that reads as no hour is still counted, as null.
TEST_F(ReportYield, HoursAreReadFromEitherClockAndGroupedPerDay) {
    store({{"P1", "2026-05-01", "14:05:09", "B", "ada", "PASS"},
           {"P1", "2026-05-01", "2:59:59 PM", "B", "ada", "FAIL"},
           {"P1", "2026-05-01", "2:00:00\u202fpm", "B", "ada", "PASS"},
           {"P1", "2026-05-01", "12:30:00 AM", "C", "ada", "PASS"},
           {"P1", "2026-05-01", "12:10:00 PM", "A", "ada", "UNKNOWN"},
           {"P1", "2026-05-01", "9:00:00 AM", "A", "ada", "PASS"},
           {"P1", "2026-05-01", "09:59:00", "A", "ada", "FAIL"},
           {"P1", "2026-05-01", "soon", "A", "ada", "PASS"},
           {"P1", "2026-05-01", "24:00:00", "A", "ada", "PASS"},
           {"P1", "2026-05-02", "14:00:00", "B", "ada", "PASS"}});
    EXPECT_EQ(answered("hour"), (std::vector<std::string>{
                                    R"({"date":"2026-05-01","hour":null,"count":2,"pass":2,"fail":0})",
                                    R"({"date":"2026-05-01","hour":0,"count":1,"pass":1,"fail":0})",
                                    R"({"date":"2026-05-01","hour":9,"count":2,"pass":1,"fail":1})",
                                    R"({"date":"2026-05-01","hour":12,"count":1,"pass":0,"fail":0})",
                                    R"({"date":"2026-05-01","hour":14,"count":3,"pass":2,"fail":1})",
                                    R"({"date":"2026-05-02","hour":14,"count":1,"pass":1,"fail":0})"}));
}

// The night shift (C, 22:00 to 06:00) belongs to the day it began, also across a month's end; a
// report of another shift in the small hours stays on its own day.
TEST_F(ReportYield, ShiftsAreGroupedPerDayTheNightShiftOnTheDayItBegan) {
    store({{"P1", "2026-02-28", "06:00:00", "A", "ada", "PASS"},
           {"P1", "2026-02-28", "23:00:00", "C", "ada", "PASS"},
           {"P1", "2026-03-01", "01:30:00", "C", "ada", "FAIL"},
           {"P1", "2026-03-01", "5:59:59 AM", "C", "ada", "PASS"},
           {"P1", "2026-03-01", "06:00:00", "A", "ada", "PASS"},
           {"P1", "2026-03-01", "02:00:00", "A", "ada", "PASS"},  // written by hand, not by the run page
           {"P1", "2026-03-01", "22:10:00", "C", "ada", "FAIL"},
           {"P1", "2026-03-01", "??", "C", "ada", "PASS"}});
    EXPECT_EQ(answered("shift"), (std::vector<std::string>{
                                     R"({"date":"2026-02-28","shift":"A","count":1,"pass":1,"fail":0})",
                                     R"({"date":"2026-02-28","shift":"C","count":3,"pass":2,"fail":1})",
                                     R"({"date":"2026-03-01","shift":"A","count":2,"pass":2,"fail":0})",
                                     R"({"date":"2026-03-01","shift":"C","count":2,"pass":1,"fail":1})"}));
    EXPECT_EQ(answered("part"), (std::vector<std::string>{R"({"part_no":"P1","count":8,"pass":6,"fail":2})"}));
}

// The groups of each grouping add up to the count line's figures for the same filters, the whole
// table (counted from the report list's blocks) included.
TEST_F(ReportYield, TheGroupsAddUpToTheCountLineForAnyFilters) {
    std::vector<Stored> many;
    for (int i = 0; i < 700; ++i) {
        const std::string hour = std::to_string(i * 7 % 24);
        const std::string time = i % 5 == 0 ? std::to_string(i % 12 + 1) + ":15:00 " + (i % 2 ? "PM" : "AM")
                                            : (hour.size() < 2 ? "0" : "") + hour + ":15:00";
        many.push_back({"P" + std::to_string(i % 4), "2026-05-0" + std::to_string(1 + i % 9),
                        time, std::string(1, "ABC"[i % 3]), "op" + std::to_string(i % 3),
                        i % 13 == 0 ? "UNKNOWN" : i % 6 == 0 ? "FAIL" : "PASS"});
    }
    store(many);
    const std::vector<Filter> filters = {
        {},
        {"2026-05-03", "2026-05-05"},
        {{}, "2026-05-02"},
        {{}, {}, "P2"},
        {{}, {}, {}, "FAIL"},
        {"2026-05-04", {}, "P1", "PASS", "op2"},
        {{}, {}, "none"},
    };
    for (std::size_t i = 0; i < filters.size(); ++i) {
        const Filter& f = filters[i];
        SCOPED_TRACE("filter " + std::to_string(i));
        auto line = reports::summarize_reports(test_station().database, test_station().kept_reports, f.from, f.to,
                                               f.part_no, f.result, f.op_name);
        ASSERT_TRUE(line) << line.error();
        for (const char* by : {"hour", "shift", "part"}) {
            auto found = groups(by, f);
            ASSERT_TRUE(found) << found.error();
            std::uint32_t count = 0, pass = 0, fail = 0;
            for (const auto& group : *found) count += group.count, pass += group.pass, fail += group.fail;
            EXPECT_EQ(count, line->count) << by;
            EXPECT_EQ(pass, line->pass) << by;
            EXPECT_EQ(fail, line->fail) << by;
        }
    }
}

TEST_F(ReportYield, ABadGroupingOrDateIsRefusedWithItsReason) {
    EXPECT_EQ(groups("week").error(), "Invalid grouping 'week': reports are grouped by hour, shift or part");
    EXPECT_EQ(groups("hour", {"2026-5-1"}).error(), "Invalid date '2026-5-1': dates are written yyyy-mm-dd");
    EXPECT_EQ(answered("part"), std::vector<std::string>{});
}
