// Users and the logged-in operator, against the private MariaDB server.
#include <gtest/gtest.h>

#include <future>

#include "bridge/command_table.hpp"
#include "bridge/dispatcher.hpp"
#include "support/test_db.hpp"
#include "users/password_hash.hpp"
#include "users/users.hpp"

using namespace std::string_literals;
using Rows = std::vector<std::vector<std::string>>;

namespace {

class Users : public ::testing::Test {
protected:
    // Each test starts from a freshly reset database, so the exact row lists compared below hold
    // only what the test itself wrote. The login test relies on user_logged then holding one empty
    // row.
    void SetUp() override { test_db::reset_database(); }

    // Goes through the same database and session the station uses. An ASSERT in this void helper
    // only returns from the helper, so the calling test goes on after a failed registration.
    static void register_ok(const std::string& name, const std::string& password, const std::string& role) {
        auto registered = users::register_user(test_station().database, test_station().session, name, password, role);
        ASSERT_TRUE(registered) << registered.error();
        EXPECT_EQ(*registered, "User '" + name + "' registered successfully!");
    }
};

}  // namespace

TEST_F(Users, LoginFindsTheUserByPasswordAloneAndChangesNothing) {
    register_ok("ann", "red apple", "Admin");
    register_ok("otto", "blue pear", "Operator");
    // A snapshot of every column, taken so that the comparison after the login shows it wrote
    // nothing to sign_up.
    const Rows before = test_db::rows("SELECT * FROM sign_up");

    // Only the password is given. The answer is the matching user's name, role and the password as
    // typed.
    auto answer = users::login(test_station().database, "blue pear");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, (std::vector<std::string>{"otto", "Operator", "blue pear"}));
    EXPECT_EQ(test_db::rows("SELECT * FROM sign_up"), before);
    // Still the empty row from the reset: a login alone records no operator; login_update does
    // that.
    EXPECT_EQ(test_db::rows("SELECT username, role FROM user_logged"), (Rows{{"", ""}}));
}

TEST_F(Users, PasswordsAreStoredOnlyAsTheirHash) {
    register_ok("ann", "red apple", "Admin");
    // Scans every text column of every row for the plain password, so it may not appear anywhere,
    // not only in the password column.
    for (const auto& row : test_db::rows("SELECT name, username, password, role FROM sign_up"))
        for (const std::string& column : row) EXPECT_EQ(column.find("red apple"), std::string::npos) << column;
    const std::string stored = test_db::rows("SELECT password FROM sign_up")[0][0];
    EXPECT_TRUE(password_hash::is_password_hash(stored)) << stored;
    // Registration stores the given name in both name and username.
    EXPECT_EQ(test_db::rows("SELECT name, username, role FROM sign_up"), (Rows{{"ann", "ann", "Admin"}}));
}

// The hash tells apart what the column's collation would have taken as equal.
TEST_F(Users, LoginRefusesEveryOtherPassword) {
    register_ok("ann", "Red apple", "Admin");
    // Each differs from the stored "Red apple" in a way a lenient comparison might ignore: the
    // case of the first letter, a trailing space. The empty password and a stranger's get the same
    // message.
    for (const std::string& wrong : {"nobody's"s, "red apple"s, "Red apple "s, ""s}) {
        auto answer = users::login(test_station().database, wrong);
        ASSERT_FALSE(answer) << wrong;
        EXPECT_EQ(answer.error(), "Invalid password") << wrong;
    }
}

TEST_F(Users, APasswordInUseIsRefusedAndNothingIsStored) {
    register_ok("ann", "red apple", "Admin");
    const Rows before = test_db::rows("SELECT * FROM sign_up");
    // Another name and role but the same password: since a login finds the user by password alone,
    // a second holder of it is refused.
    auto again = users::register_user(test_station().database, test_station().session, "bob", "red apple", "QC");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Oops! This password is already in use. Try a new one!");
    EXPECT_EQ(test_db::rows("SELECT * FROM sign_up"), before);
}

TEST_F(Users, AFailedInsertNamesTheRegistration) {
    // A MariaDB error comes back behind the "Failed to register user: " prefix. The table stays
    // empty afterwards, so no partial row is kept.
    auto registered = users::register_user(test_station().database, test_station().session, "ann", "red apple", std::string(65, 'R'));  // role holds 64 at most
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error(), "Failed to register user: Data too long for column 'role' at row 1");
    EXPECT_TRUE(test_db::rows("SELECT * FROM sign_up").empty());
}

TEST_F(Users, DeleteRemovesEveryUserOfTheNameAndAnswersNullForNone) {
    register_ok("sam", "one", "QC");
    register_ok("sam", "two", "Operator");
    register_ok("kim", "three", "Admin");
    // Both users named sam go in one call. Deleting a name nobody has, below, still succeeds and
    // leaves kim alone.
    EXPECT_TRUE(users::delete_user_entry(test_station().database, test_station().session, "sam"));
    EXPECT_EQ(test_db::rows("SELECT username FROM sign_up"), (Rows{{"kim"}}));
    EXPECT_TRUE(users::delete_user_entry(test_station().database, test_station().session, "nobody"));
    EXPECT_EQ(test_db::rows("SELECT username FROM sign_up"), (Rows{{"kim"}}));
}

TEST_F(Users, TheUserListMasksEveryPassword) {
    register_ok("ann", "red apple", "Admin");
    // Written straight into the table, with an empty password, so that even a row never registered
    // gets masked.
    test_db::run("INSERT INTO sign_up (name, username, password, role) VALUES ('old', 'old', '', 'QC')");
    auto entries = users::fetch_user_entries(test_station().database);
    ASSERT_TRUE(entries) << entries.error();
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].username, "ann");
    EXPECT_EQ((*entries)[0].role, "Admin");
    EXPECT_EQ((*entries)[1].username, "old");
    for (const auto& entry : *entries) EXPECT_EQ(entry.password, "********");
}

// The three readers of the recorded operator, as one table.
template <class List>
Result<std::vector<std::string>> as_list(const Result<List>& read) {
    // Passes a reader's error through unchanged and copies any list type into a vector, so the
    // three readers compare in one table.
    if (!read) return fail(read.error());
    return std::vector<std::string>(read->begin(), read->end());
}
struct Reader {
    const char* name;
    std::function<Result<std::vector<std::string>>()> read;
};
// Each entry reads the recorded operator anew from the station's database when called.
const Reader kReaders[] = {
    {"get_logged_user", [] { return as_list(users::get_logged_user(test_station().database)); }},
    {"getloggeduser", [] { return as_list(users::getloggeduser(test_station().database)); }},
    {"get_userlogin", [] { return as_list(users::get_userlogin(test_station().database)); }},
};

TEST_F(Users, LoginUpdateRecordsTheOperatorForAllThreeReaders) {
    ASSERT_TRUE(users::login_update(test_station().database, "otto", "Operator"));
    for (const Reader& reader : kReaders) {
        auto user = reader.read();
        ASSERT_TRUE(user) << reader.name << ": " << user.error();
        EXPECT_EQ(*user, (std::vector<std::string>{"otto", "Operator"})) << reader.name;
    }
}

// Emptied so that no row is left for login_update to change.
TEST_F(Users, AnEmptyUserLoggedRecordsNobody) {
    test_db::run("DELETE FROM user_logged");
    // Succeeds although it records nobody: it does not insert a row when none exists, and every
    // reader then answers the same error.
    EXPECT_TRUE(users::login_update(test_station().database, "otto", "Operator"));
    EXPECT_TRUE(test_db::rows("SELECT * FROM user_logged").empty());
    for (const Reader& reader : kReaders) {
        auto user = reader.read();
        ASSERT_FALSE(user) << reader.name;
        EXPECT_EQ(user.error(), "No user logged in.") << reader.name;
    }
}

TEST_F(Users, EnsureSingleLoggedUserLeavesExactlyOneRow) {
    test_db::run("INSERT INTO user_logged (username, role) VALUES ('a', 'QC'), ('b', 'Admin')");  // three rows now
    // The two rows above plus the reset's single row are collapsed into exactly this one.
    ASSERT_TRUE(users::ensure_single_logged_user(test_station().database, test_station().session, "kim", "Supervisor"));
    EXPECT_EQ(test_db::rows("SELECT username, role FROM user_logged"), (Rows{{"kim", "Supervisor"}}));

    auto refused = users::ensure_single_logged_user(test_station().database, test_station().session, "kim", std::string(65, 'R'));  // role holds 64 at most
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Failed to insert new logged user: Data too long for column 'role' at row 1");
    // The change is one transaction with its audit row: a refused insert leaves the row before it.
    EXPECT_EQ(test_db::rows("SELECT username, role FROM user_logged"), (Rows{{"kim", "Supervisor"}}));
}

// Names and passwords that would change a statement if they were pasted into it.
TEST_F(Users, HostileTextsAreStoredAndReadBackByteForByte) {
    // The "s" suffix keeps the NUL byte and what follows it; a plain literal would end the string
    // at the NUL.
    const std::string texts[] = {"O'Brien \"Bo\"", "back\\slash\\", "x'; DROP TABLE sign_up; --",
                                 "nul\0inside"s,   "Ünïcødé 名前 🙂", "%_ LIKE"};
    int n = 0;
    for (const std::string& text : texts) {
        // The counter makes each password unique, because registration refuses a password already
        // in use.
        const std::string password = text + std::to_string(n++);  // unique passwords
        register_ok(text, password, "QC");
        auto answer = users::login(test_station().database, password);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, (std::vector<std::string>{text, "QC", password}));
        ASSERT_TRUE(users::login_update(test_station().database, text, "QC"));
        EXPECT_EQ(users::get_logged_user(test_station().database).value()[0], text);
    }
    auto entries = users::fetch_user_entries(test_station().database);
    ASSERT_TRUE(entries) << entries.error();
    ASSERT_EQ(entries->size(), std::size(texts));
    // The list comes back in registration order, which this index comparison relies on.
    for (std::size_t i = 0; i < std::size(texts); ++i) EXPECT_EQ((*entries)[i].username, texts[i]);
    // Each hostile name must match for its delete, and afterwards sign_up must be empty.
    for (const std::string& text : texts) ASSERT_TRUE(users::delete_user_entry(test_station().database, test_station().session, text));
    EXPECT_TRUE(test_db::rows("SELECT * FROM sign_up").empty());
}

// Through the command table, as the station's tools call it: outside the window no session binds
// the login, and the name typed with the password changes nothing.
TEST_F(Users, LoginThroughTheCommandTable) {
    register_ok("ann", "red apple", "Admin");
    // One worker runs the command. The promise lets the test block until the dispatcher's callback
    // has delivered the answer from that thread.
    TaskPool workers(1);
    bridge::Dispatcher dispatcher(bridge::command_table(), test_station(), workers);
    std::promise<Result<bridge::Json>> answered;
    // "someone" is sent as the username, yet the answer names ann: only "pwd" chooses the user.
    dispatcher.dispatch("login", bridge::Json{{"username", "someone"}, {"pwd", "red apple"}},
                        [&](Result<bridge::Json> r) { answered.set_value(std::move(r)); });
    auto answer = answered.get_future().get();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), R"(["ann","Admin","red apple"])");
}
