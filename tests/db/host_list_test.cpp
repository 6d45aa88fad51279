// The settings' list of database hosts, and work run again on the next host when the link fails
// under it, against the private server (a host where nothing listens stands for a dead node).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "db/database.hpp"
#include "support/test_db.hpp"

namespace fs = std::filesystem;

namespace {

class HostList : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/host-list-test-XXXXXX";
        folder = mkdtemp(pattern);
        auto file = test_station().settings.file();
        ASSERT_TRUE(file) << file.error();
        auto url = db::database_url(*file);
        ASSERT_TRUE(url) << url.error();
        test_url = *url;
    }
    static void TearDownTestSuite() { fs::remove_all(folder); }

    // A settings file of the test database whose [database] section ends with `lines`.
    static std::string settings_with(const std::string& lines) {
        const fs::path path = folder / ("station-" + std::to_string(++files) + ".conf");
        std::ofstream(path) << "[database]\nuser=" << test_url.user << "\npassword=" << test_url.password
                            << "\nname=" << test_url.name << "\n" << lines;
        return path.string();
    }
    static Result<db::DatabaseUrl> url_with(const std::string& lines) {
        const StationSettings settings({settings_with(lines)});
        auto file = settings.file();
        if (!file) return fail(file.error());
        return db::database_url(*file);
    }
    static std::string server() { return "127.0.0.1:" + std::to_string(test_url.port); }
    static std::string dead() { return "127.0.0.1:" + std::to_string(test_db::closed_port()); }

    inline static fs::path folder;
    inline static db::DatabaseUrl test_url;
    inline static int files = 0;
};

std::string listed(const Result<db::DatabaseUrl>& url) {
    if (!url) return url.error();
    std::string text;
    for (const db::Host& host : url->hosts) text += (text.empty() ? "" : " ") + host.name + "/" + std::to_string(host.port);
    return text;
}

}  // namespace

TEST_F(HostList, HostsAreReadWithTheirOwnPortOrTheDefault) {
    const struct {
        std::string lines, hosts;
    } cases[] = {
        {"host=127.0.0.1\nport=3307\n", "127.0.0.1/3307"},
        {"host=127.0.0.1:3310, localhost ,::1\nport=3307\n", "127.0.0.1/3310 localhost/3307 ::1/3307"},
        {"host=[::1]:3311,127.0.0.2:3312\ntls=off\n", "::1/3311 127.0.0.2/3312"},
        {"host=127.0.0.1,,localhost\n", "has an empty host"},
        {"host=127.0.0.1:0\n", "The database port '0' of 127.0.0.1 in"},
        {"host=localhost:33o6\n", "The database port '33o6' of localhost in"},
        {"host=[::1\n", "The database host '[::1' in"},
    };
    for (const auto& c : cases) {
        const std::string found = listed(url_with(c.lines));
        EXPECT_NE(found.find(c.hosts), std::string::npos) << c.lines << " gave " << found;
    }
}

// Clear text only when every host of the list is this computer; TLS settings hold for all.
TEST_F(HostList, ClearTextNeedsEveryHostToBeThisComputer) {
    auto refused = url_with("host=127.0.0.1, db2.plant.lan:3307\n");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("The database host db2.plant.lan is on another computer")) << refused.error();
    EXPECT_TRUE(url_with("host=127.0.0.1, db2.plant.lan:3307\ntls=off\n"));
    EXPECT_TRUE(url_with("host=127.0.0.1, db2.plant.lan:3307\nssl_ca=/etc/ca.pem\n"));
}

// A dead host is passed over, and stays passed over: the next command starts at the host that
// answered. With every host dead the command fails with the first one's text.
TEST_F(HostList, TheFirstHostThatAnswersIsUsed) {
    const StationSettings settings({settings_with("host=" + dead() + "," + server() + "\n")});
    const db::Database database(settings);
    for (int command = 0; command < 2; ++command) {
        auto conn = database.connect();
        ASSERT_TRUE(conn) << conn.error();
    }
    const StationSettings none({settings_with("host=" + dead() + "," + dead() + "\n")});
    auto conn = db::Database(none).connect();
    ASSERT_FALSE(conn);
    EXPECT_NE(conn.error().find("Can't connect"), std::string::npos) << conn.error();
}

// Work whose connection is lost under it runs again, whole, on the next host; work the server
// refuses runs once.
TEST_F(HostList, WorkRunsAgainOnlyWhenTheLinkOrNodeFailedUnderIt) {
    const StationSettings settings({settings_with("host=" + server() + "," + server() + "\n")});
    const db::Database database(settings);
    int runs = 0;
    auto answer = database.with_retry([&](db::Connection& conn) -> Result<std::string> {
        ++runs;
        if (runs == 1) {
            auto id = conn.query_first("SELECT CONNECTION_ID()");
            test_db::Admin().run("KILL CONNECTION " + (*id)->text(0).value_or("0"));
        }
        auto row = conn.query_first("SELECT 'stored'");
        if (!row) return fail(row.error());
        return (*row)->text(0);
    });
    EXPECT_EQ(answer, Result<std::string>("stored"));
    EXPECT_EQ(runs, 2);

    runs = 0;
    auto refused = database.with_retry([&](db::Connection& conn) -> Result<void> {
        ++runs;
        auto done = conn.execute("INSERT INTO no_such_table VALUES (1)");
        if (!done) return fail(done.error());
        return {};
    });
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("no_such_table"), std::string::npos) << refused.error();
    EXPECT_EQ(runs, 1);
}

// A write that may have been stored before the link was lost (here: committed, then the connection
// killed) is not made again by plain work, which answers the failure; keyed work runs again.
// Work whose transaction never committed runs again either way.
TEST_F(HostList, WorkRunsAgainAfterAWriteOnlyWhenTheWriteCannotBeDoubled) {
    const StationSettings settings({settings_with("host=" + server() + "," + server() + "\n")});
    const db::Database database(settings);
    const struct {
        db::Writes writes;
        bool committed;
        int runs;
    } cases[] = {
        {db::Writes::plain, true, 1},
        {db::Writes::keyed, true, 2},
        {db::Writes::plain, false, 2},
    };
    for (const auto& c : cases) {
        int runs = 0;
        auto done = database.with_retry(
            [&](db::Connection& conn) -> Result<void> {
                ++runs;
                if (!c.committed) (void)conn.query("START TRANSACTION");
                // A name of this run's own: the rows stay in the test database.
                const std::string name = "WRITE-" + std::to_string(getpid()) + "-" +
                                         std::to_string(static_cast<int>(c.writes)) + std::to_string(c.committed) +
                                         "-" + std::to_string(runs);
                if (auto wrote = conn.execute("INSERT INTO part_add (part_name, pass_, fail_) VALUES (?, 0, 0)", {name});
                    !wrote)
                    return fail(wrote.error());
                if (runs == 1) {
                    auto id = conn.query_first("SELECT CONNECTION_ID()");
                    const std::string number = (*id)->text(0).value_or("0");
                    test_db::Admin admin;
                    admin.run("KILL CONNECTION " + number);
                    // Gone before the next statement, which then finds the link lost (not interrupted).
                    while (!admin.rows("SELECT 1 FROM information_schema.PROCESSLIST WHERE ID = " + number).empty())
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                auto row = conn.query_first("SELECT 1");
                if (!row) return fail(row.error());
                return {};
            },
            c.writes);
        EXPECT_EQ(runs, c.runs) << static_cast<int>(c.writes) << " " << c.committed;
        EXPECT_EQ(done.has_value(), c.runs == 2) << (done ? "" : done.error());
    }
}
