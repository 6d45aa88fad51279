// A station whose database is on a server that takes nothing but TLS (a second private server,
// standing in for the plant's central one): a whole cycle through the station's commands over a
// verified link, and the same station without TLS refused by the server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "bridge/command_table.hpp"
#include "bridge/dispatcher.hpp"
#include "common/task_pool.hpp"
#include "db/database.hpp"
#include "support/test_db.hpp"

namespace fs = std::filesystem;
using bridge::Json;

namespace {

class RemoteTls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/remote-tls-XXXXXX";
        folder = mkdtemp(pattern);
        const std::string start = "PRIVATE_DB_SERVER_OPTIONS=--require-secure-transport=ON " PRIVATE_DB " start --fresh '" +
                                  folder.string() + "' " STATION_DB " >/dev/null";
        ASSERT_EQ(std::system(start.c_str()), 0);
        server_tls = fs::canonical(folder / "mysqld.sock").parent_path() / "tls";
    }
    static void TearDownTestSuite() {
        std::system((PRIVATE_DB " stop --fresh '" + folder.string() + "' >/dev/null").c_str());
        fs::remove_all(folder);
    }

    // The server's station settings (written by station-db init) with `lines` added.
    static fs::path settings_with(const std::string& lines) {
        const fs::path path = folder / ("station-" + std::to_string(++files) + ".conf");
        std::ifstream in(folder / "config/tavriner_vurovi/station.conf");
        std::ofstream(path) << in.rdbuf() << "\n[database]\n" << lines;
        return path;
    }

    inline static fs::path folder, server_tls;
    inline static int files = 0;
};

// One command through the command table, as station-invoke runs it.
Result<Json> run(bridge::StationContext& station, std::string_view command, Json args = Json::object()) {
    TaskPool workers(1);
    bridge::Dispatcher dispatcher(bridge::command_table(), station, workers);
    std::promise<Result<Json>> answer;
    dispatcher.dispatch(command, std::move(args), [&](Result<Json> r) { answer.set_value(std::move(r)); });
    return answer.get_future().get();
}

}  // namespace

TEST_F(RemoteTls, AWholeCycleRunsOverAVerifiedLinkAndClearTextIsRefusedByTheServer) {
    bridge::StationContext station(
        bridge::StationPlaces::with_settings(settings_with("ssl_ca=" + (server_tls / "ca.pem").string() + "\n"), folder));
    auto link = station.database.connect();
    ASSERT_TRUE(link) << link.error();
    auto cipher = link->query_first("SHOW SESSION STATUS LIKE 'Ssl_cipher'");
    ASSERT_TRUE(cipher && *cipher);
    EXPECT_NE((*cipher)->text(1).value_or(""), "");

    // The cycle's commands in the run page's order, from the login to the stored report.
    const std::pair<std::string_view, Json> steps[] = {
        {"register_user", {{"userName", "ada"}, {"password", "adminpw"}, {"userType", "Admin"}}},
        {"add_part", {{"tavrinPartName", "PARTA"}, {"partNo", "P1"}, {"wo", "W3"}, {"fc", "F2"}, {"cableId", "C9"},
                      {"dayTarget", 100}, {"printType", "Data Matrix"}}},
        {"login", {{"pwd", "adminpw"}}},
        {"login_update", {{"username", "ada"}, {"role", "Admin"}}},
        {"get_part_names", Json::object()},
        {"get_part_details", {{"partName", "PARTA"}}},
        {"get_or_insert_test_result_count", {{"partName", "PARTA"}}},
        {"update_test_result_count", {{"partName", "PARTA"}, {"result", "pass_"}}},
        {"save_report_to_db", {{"partNo", "PARTA"}, {"date", "2026-12-17"}, {"time", "08:30:00"}, {"shift", "A"},
                               {"opName", "ada"}, {"wo", "W3"}, {"fc", "F2"}, {"result", "PASS"},
                               {"resData", "(TestItem:10) PASS"}, {"error", "PASS"}, {"serial", "P1W3F2-0001"}}},
    };
    for (const auto& [command, args] : steps) {
        auto outcome = run(station, command, args);
        EXPECT_TRUE(outcome) << command << ": " << outcome.error();
    }
    EXPECT_EQ(run(station, "get_or_insert_test_result_count", {{"partName", "PARTA"}}).value_or(Json()),
              (Json{{"pass", 1}, {"fail", 0}}));
    EXPECT_EQ(run(station, "count_report_entries").value_or(Json()), 1);
    EXPECT_FALSE(fs::exists(station.kept_reports.path())) << "the report went to the server, not to the kept reports";

    // The same station, the same account, in clear text (which the station allows on the loopback):
    // this server turns it away (MariaDB answers a clear-text login with "Access denied").
    bridge::StationContext clear(bridge::StationPlaces::with_settings(settings_with("tls=off\n"), folder));
    auto refused = run(clear, "get_part_names");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("Access denied"), std::string::npos) << refused.error();
}
