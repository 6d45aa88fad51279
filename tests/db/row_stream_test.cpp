// Rows streamed from a text query: every row in the server's order, NULL refused where a value is
// needed, a failing visit stops the stream and leaves the connection fit for the next statement.
#include <gtest/gtest.h>

#include "db/database.hpp"
#include "support/test_db.hpp"

namespace {

// As the server's administrator, over its socket: the server's sequence tables (seq_1_to_N) are
// outside what the station's account may read.
db::Connection connect() {
    db::DatabaseUrl url;
    url.user = test_db::Admin::user();
    url.socket = test_db::Admin::socket_path();
    url.name = "tavrin_project";
    auto conn = db::open_connection(url);
    if (!conn) throw std::runtime_error(conn.error());
    return std::move(*conn);
}

}  // namespace

TEST(RowStream, VisitsEveryRowInOrderWithItsCells) {
    auto conn = connect();
    std::vector<std::string> seen;
    auto read = conn.for_each_row("SELECT seq, IF(seq = 2, NULL, REPEAT('x', seq * 40)) FROM seq_1_to_3",
                                  [&](const db::Row& row) -> Result<void> {
                                      auto text = row.text(1);
                                      seen.push_back(*row.text(0) + ":" + (text ? std::to_string(text->size()) : text.error()));
                                      return {};
                                  });
    ASSERT_TRUE(read) << read.error();
    // A cell is refilled in place: the long text of row 1 does not linger into row 2 or 3.
    EXPECT_EQ(seen, (std::vector<std::string>{"1:40", "2:The column IF(seq = 2, NULL, REPEAT('x', seq * 40)) holds NULL "
                                                        "where a value is required",
                                              "3:120"}));
}

TEST(RowStream, AFailingVisitStopsTheStreamAndTheConnectionGoesOn) {
    auto conn = connect();
    int visits = 0;
    auto read = conn.for_each_row("SELECT seq FROM seq_1_to_100000", [&](const db::Row&) -> Result<void> {
        if (++visits == 2) return fail("stop here");
        return {};
    });
    EXPECT_EQ(read.error(), "stop here");
    EXPECT_EQ(visits, 2);
    auto next = conn.query_first("SELECT 7");
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(*(*next)->text(0), "7");
}

TEST(RowStream, AFailedQueryGivesTheServersText) {
    auto conn = connect();
    auto read = conn.for_each_row("SELECT nope FROM report_table", [](const db::Row&) -> Result<void> { return {}; });
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with("Unknown column 'nope' in ")) << read.error();
}
