#include <gtest/gtest.h>

#include "support/test_db.hpp"

TEST(Database, Connects) {
    auto connection = db::get_db_connection();
    ASSERT_TRUE(connection) << connection.error();
}
