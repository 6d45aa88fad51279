// station-db plant-report as the shell runs it, with a read-only plant account's settings file,
// over a small plant on the private server (support/plant_databases.hpp): which databases it
// reads, its counts per station, part and shift, and its CSV and JSON.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "support/plant_databases.hpp"
#include "support/test_db.hpp"

using nlohmann::json;

namespace {

using test_program::Outcome;

// Runs station-db through the shell with stdin taken from /dev/null and stderr folded into stdout,
// so a refusal's message lands in output beside the exit status the tests check.
Outcome station_db(const std::string& arguments) { return test_program::run(STATION_DB " " + arguments + " </dev/null 2>&1"); }

class PlantReport : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's own database gets one report, MINE, which the plant account has no rights on,
        // so no row of the plant report may come from it.
        test_db::reset_database();
        test_db::run("INSERT INTO report_table (part_no, date, time, shift, op_name, wo, fc, result, res_data, error) "
                     "VALUES ('MINE', '2026-05-01', '10:00:00', 'A', 'ada', 'W', 'F', 'PASS', '', '')");
        // LINE-1 gets seven reports: P1 on 2026-05-01 in shift A (three PASS, one FAIL), two PASS
        // of P2 in shift B and a FAIL of P2 on 2026-05-03 in shift C; one PASS of P1 in shift C
        // belongs to LINE-9.
        plant.store(plant.line1,
                    {{"P1", "2026-05-01", "A", "PASS", "LINE-1"}, {"P1", "2026-05-01", "A", "PASS", "LINE-1"},
                     {"P1", "2026-05-01", "A", "PASS", "LINE-1"}, {"P1", "2026-05-01", "A", "FAIL", "LINE-1"},
                     {"P2", "2026-05-02", "B", "PASS", "LINE-1"}, {"P2", "2026-05-02", "B", "PASS", "LINE-1"},
                     {"P2", "2026-05-03", "C", "FAIL", "LINE-1"}, {"P1", "2026-05-01", "C", "PASS", "LINE-9"}},
                    true);
        // These rows name no station, so the report gives this database one station row with an
        // empty station; the UNKNOWN is counted as a report but as neither a pass nor a fail.
        plant.store(plant.line2, {{"P3", "2026-05-02", "A", "PASS"}, {"P3", "2026-05-02", "A", "UNKNOWN"},
                                  {"=X", "2026-05-02", "B", "FAIL"}, {"P3", "2026-04-30", "A", "FAIL"}});
    }

    std::string command(const std::string& options) {
        // Each run reads the plant account's settings file, so it reaches only the databases that
        // account may read.
        return "plant-report --config " + plant.config.string() + " " + options;
    }

    PlantDatabases plant;
};

}  // namespace

// Every station database the account may read, and nothing else: not the test's own (no rights),
// not a report_table without a station's columns. A station column divides a database by station.
TEST_F(PlantReport, CountsEachStationsReportsPerPartAndShiftAsCsv) {
    Outcome csv = station_db(command("--from 2026-05-01 --to 2026-05-02"));
    ASSERT_EQ(csv.status, 0) << csv.output;
    const std::string& l1 = plant.line1;
    const std::string& l2 = plant.line2;
    // The yield is pass over pass plus fail, not over reports: LINE-1 has 6 reports, 5 PASS and 1
    // FAIL, so 5/6 = 83.3; line2 has 3 reports with one UNKNOWN, so 1/(1+1) = 50.0, and its P3 has
    // 2 reports, 1 PASS and 0 FAIL, so 100.0. The 2026-05-03 and 2026-04-30 reports fall outside
    // the dates. Rows come as the station's total, then its parts, then its shifts.
    EXPECT_EQ(csv.output,
              "database,station,group,name,reports,pass,fail,first_pass_yield\r\n" +
                  l1 + ",LINE-1,station,,6,5,1,83.3\r\n" +
                  l1 + ",LINE-1,part,P1,4,3,1,75.0\r\n" +
                  l1 + ",LINE-1,part,P2,2,2,0,100.0\r\n" +
                  l1 + ",LINE-1,shift,A,4,3,1,75.0\r\n" +
                  l1 + ",LINE-1,shift,B,2,2,0,100.0\r\n" +
                  l1 + ",LINE-9,station,,1,1,0,100.0\r\n" +
                  l1 + ",LINE-9,part,P1,1,1,0,100.0\r\n" +
                  l1 + ",LINE-9,shift,C,1,1,0,100.0\r\n" +
                  l2 + ",,station,,3,1,1,50.0\r\n" +
                  l2 + ",,part,'=X,1,0,1,0.0\r\n" +  // a cell a spreadsheet would run is guarded
                  l2 + ",,part,P3,2,1,0,100.0\r\n" +
                  l2 + ",,shift,A,2,1,0,100.0\r\n" +
                  l2 + ",,shift,B,1,0,1,0.0\r\n");
}

TEST_F(PlantReport, WritesTheSameReportAsJsonEveryDayWithoutDates) {
    // With no --from or --to every day counts, and both come back as null.
    Outcome out = station_db(command("--format json"));
    ASSERT_EQ(out.status, 0) << out.output;
    const json report = json::parse(out.output);
    EXPECT_EQ(report["from"], nullptr);
    EXPECT_EQ(report["to"], nullptr);
    ASSERT_EQ(report["stations"].size(), 3u) << report.dump(1);
    EXPECT_EQ(report["stations"][0]["station"], "LINE-1");
    EXPECT_EQ(report["stations"][0]["count"], 7);  // its report of 2026-05-03 too
    // LINE-1's third shift is C, holding only the FAIL of 2026-05-03, because the C report at
    // LINE-9 counts for that station.
    EXPECT_EQ(report["stations"][0]["shifts"][2], json::parse(R"({"shift":"C","count":1,"pass":0,"fail":1,"yield":0.0})"));
    // All four line2 reports count here: yield 1/(1+2) = 33.3. In JSON the part name is =X as
    // stored, without the quote the CSV puts before it.
    EXPECT_EQ(report["stations"][2], json::parse(R"({"database":")" + plant.line2 + R"(","station":null,
        "count":4,"pass":1,"fail":2,"yield":33.3,
        "parts":[{"part_no":"=X","count":1,"pass":0,"fail":1,"yield":0.0},
                 {"part_no":"P3","count":3,"pass":1,"fail":1,"yield":50.0}],
        "shifts":[{"shift":"A","count":3,"pass":1,"fail":1,"yield":50.0},
                  {"shift":"B","count":1,"pass":0,"fail":1,"yield":0.0}]})"));

    // A from date after every report leaves an empty stations list, while to stays null.
    Outcome none = station_db(command("--format json --from 2027-01-01"));
    EXPECT_EQ(json::parse(none.output), json::parse(R"({"from":"2027-01-01","to":null,"stations":[]})"));
}

TEST_F(PlantReport, RefusesBadOptionsAndSaysWhy) {
    const Outcome bad_format = station_db(command("--format xml"));
    // A bad option value exits with 1 and one line naming the choices; an unknown option exits
    // with 2 and the usage text.
    EXPECT_EQ(bad_format.status, 1);
    EXPECT_EQ(bad_format.output, "station-db: --format is csv, json or html\n");
    EXPECT_EQ(station_db(command("--to 2026-5-2")).output,
              "station-db: Invalid date '2026-5-2': dates are written yyyy-mm-dd\n");
    const Outcome unknown = station_db(command("--part P1"));
    EXPECT_EQ(unknown.status, 2);
    EXPECT_TRUE(unknown.output.starts_with("station-db: unknown option --part\nusage:")) << unknown.output;
}
