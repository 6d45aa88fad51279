#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "support/test_db.hpp"

TEST(Database, Connects) {
    auto connection = test_station().database.connect();
    ASSERT_TRUE(connection) << connection.error();
}

// The first connections of a process, all at once: each reads the settings file or waits for the
// one that does, and all connect.
TEST(Database, FirstConnectionsAtOnceAllConnect) {
    std::vector<std::future<std::string>> connections;
    for (int i = 0; i < 8; ++i)
        connections.push_back(std::async(std::launch::async, [] {
            auto connection = test_station().database.connect();
            return connection ? std::string("connected") : connection.error();
        }));
    for (auto& connection : connections) EXPECT_EQ(connection.get(), "connected");
}

// Texts longer than the first read buffer, next to short ones, in every order: each row keeps its
// own values, and the rows after a long one are read whole.
TEST(Database, LongAndShortTextsInOneResultKeepTheirValues) {
    test_db::reset_database();
    const std::string long_text(5000, 'L'), longer_text = std::string(70, 'M') + "end";
    const std::vector<std::string> texts = {"short", long_text, "s", "", longer_text, "tail", long_text + "x"};
    for (const std::string& text : texts) {
        test_db::run("INSERT INTO report_table (part_no, date, time, shift, op_name, wo, fc, result, res_data, error) "
                     "VALUES ('" + std::to_string(&text - texts.data()) + "', '', '', '', '', '', '', '', '" + text +
                     "', '')");
    }
    auto conn = test_station().database.connect();
    ASSERT_TRUE(conn) << conn.error();
    auto rows = conn->select("SELECT res_data, part_no FROM report_table WHERE part_no <> ? ORDER BY id", {"none"});
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ((*rows)[i].text(0), Result<std::string>(texts[i])) << i;
        EXPECT_EQ((*rows)[i].text(1), Result<std::string>(std::to_string(i))) << i;
    }
}
