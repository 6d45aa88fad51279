// The five settings groups and the rejection approval by password, against the private server.
#include <gtest/gtest.h>

#include <future>

#include "bridge/command_table.hpp"
#include "bridge/dispatcher.hpp"
#include "settings/station_settings.hpp"
#include "support/test_db.hpp"
#include "users/users.hpp"

using namespace std::string_literals;
using Texts = std::vector<std::string>;
using Rows = std::vector<Texts>;

namespace {

// Turns a read of a fixed-size array into a list, so every group's get has one type whatever its
// column count; a failed read passes its error text through unchanged.
template <std::size_t N>
Result<Texts> as_list(const Result<std::array<std::string, N>>& read) {
    if (!read) return fail(read.error());
    return Texts(read->begin(), read->end());
}

// One settings group: its table, its store with N values, and its get.
struct Group {
    const char* table;
    // Takes one value per column, in column order, as values_for builds them.
    std::function<Result<void>(const Texts&)> store;
    std::function<Result<Texts>()> get;
    // Error text the get must give when its table holds no row.
    const char* no_row;
};

const Group kGroups[] = {
    {"port_setting", [](const Texts& v) { return settings::store_port_setting(test_station().database, test_station().session, v[0], v[1]); },
     [] { return as_list(settings::get_port_setting(test_station().database)); }, "No port settings found"},
    {"rejection_setting", [](const Texts& v) { return settings::store_rejection_setting(test_station().database, test_station().session, v[0], v[1], "false"); },
     [] {
         // The store above passes "false" for both, which, as the rejection cases below show,
         // keeps the two given values. pop_back runs only on a successful read, so an error passes
         // through untouched.
         auto all = as_list(settings::get_rejection_setting(test_station().database));
         if (all) all->pop_back();  // the third element is not a column
         return all;
     },
     "No rejection setting found"},
    {"printer_setting", [](const Texts& v) { return settings::store_printer_setting(test_station().database, test_station().session, v[0], v[1]); },
     [] { return as_list(settings::get_printer_setting(test_station().database)); }, "No printer settings found"},
    {"shift_setting", [](const Texts& v) { return settings::store_shift_setting(test_station().database, test_station().session, v[0], v[1], v[2], v[3]); },
     [] { return as_list(settings::get_shift_setting(test_station().database)); }, "No shift settings found"},
    {"cycle_setting", [](const Texts& v) { return settings::store_cycle_setting(test_station().database, test_station().session, v[0], v[1], v[2]); },
     [] { return as_list(settings::get_cycle_setting(test_station().database)); }, "No cycle setting found"},
};

// Builds one value per column of the group's table, the stem followed by the column's index: for
// port_setting's two columns and stem "v" that gives {"v0", "v1"}.
Texts values_for(const Group& group, const std::string& stem) {
    Texts values;
    // The count comes from the first row, so the table must hold a row when this runs. After
    // reset_database it holds exactly one, because the first test finds a single row after a
    // store, and a store adds no rows.
    const std::size_t columns = test_db::rows(std::string("SELECT * FROM ") + group.table)[0].size();
    for (std::size_t i = 0; i < columns; ++i) values.push_back(stem + std::to_string(i));
    return values;
}

class Settings : public ::testing::Test {
protected:
    // Every test starts from a freshly reset database, so nothing an earlier test stored carries
    // over.
    void SetUp() override { test_db::reset_database(); }
};

}  // namespace

// The store must put each argument into the column at its position, and the get must return them
// in the same order. The table name in each message shows which group failed.
TEST_F(Settings, EachGroupIsStoredAndReadBackInColumnOrder) {
    for (const Group& group : kGroups) {
        const Texts values = values_for(group, "v");
        ASSERT_TRUE(group.store(values)) << group.table;
        EXPECT_EQ(test_db::rows(std::string("SELECT * FROM ") + group.table), Rows{values}) << group.table;
        EXPECT_EQ(group.get().value(), values) << group.table;
    }
}

// A store changes only rows that are already there: on an empty table it succeeds yet adds
// nothing, and the get then fails with the group's own text.
TEST_F(Settings, AnEmptyTableStoresNothingAndHasNoSettings) {
    for (const Group& group : kGroups) {
        // This has to run before the DELETE, because values_for reads the column count from the
        // table's first row.
        const Texts values = values_for(group, "v");
        test_db::run(std::string("DELETE FROM ") + group.table);
        EXPECT_TRUE(group.store(values)) << group.table;
        EXPECT_TRUE(test_db::rows(std::string("SELECT * FROM ") + group.table).empty());
        auto read = group.get();
        ASSERT_FALSE(read) << group.table;
        EXPECT_EQ(read.error(), group.no_row);
    }
}

// With two rows, the store rewrites both. Making one differ afterwards shows that the get answers
// from a single row instead of failing or merging the two.
TEST_F(Settings, AStoreOverwritesEveryRowAndAGetReadsTheFirst) {
    test_db::run("INSERT INTO printer_setting (print_size, print_type) VALUES ('Size 5', 'QR')");
    ASSERT_TRUE(settings::store_printer_setting(test_station().database, test_station().session, "Size 2", "Barcode"));
    EXPECT_EQ(test_db::rows("SELECT * FROM printer_setting"), (Rows{{"Size 2", "Barcode"}, {"Size 2", "Barcode"}}));
    test_db::run("UPDATE printer_setting SET print_size = 'Size 3' WHERE print_type = 'Barcode' LIMIT 1");
    EXPECT_EQ(as_list(settings::get_printer_setting(test_station().database)).value(), (Texts{"Size 3", "Barcode"}));
}

// Traced from the cases: a both of exactly "true" stores "true" in both columns, while "True" or "
// true" leaves password and bin as given. The read's third element is "true" only when both stored
// columns are exactly "true" (cases one and four); with "TRUE" and "True" it is "false".
TEST_F(Settings, BothTurnsOnBothRejectionModesOnlyWhenExactlyTrue) {
    struct Case {
        std::string password, bin, both;
        Texts stored;
        Texts read;
    };
    const Case cases[] = {
        {"false", "false", "true", {"true", "true"}, {"true", "true", "true"}},
        {"true", "false", "false", {"true", "false"}, {"true", "false", "false"}},
        {"false", "true", "True", {"false", "true"}, {"false", "true", "false"}},
        {"true", "true", "false", {"true", "true"}, {"true", "true", "true"}},
        {"TRUE", "True", " true", {"TRUE", "True"}, {"TRUE", "True", "false"}},
        {"", "", "", {"", ""}, {"", "", "false"}},
    };
    // Each case stores over the row the previous case left, so the table keeps its single row.
    for (const Case& c : cases) {
        ASSERT_TRUE(settings::store_rejection_setting(test_station().database, test_station().session, c.password, c.bin, c.both));
        EXPECT_EQ(test_db::rows("SELECT password, rejection_bin FROM rejection_setting"), Rows{c.stored}) << c.both;
        EXPECT_EQ(as_list(settings::get_rejection_setting(test_station().database)).value(), c.read) << c.both;
    }
}

// Texts that would change a statement if they were pasted into it.
TEST_F(Settings, HostileTextsAreStoredAndReadBackByteForByte) {
    // The s suffix keeps the embedded NUL and the text after it; a plain literal would end at the
    // NUL. The empty text covers a value of zero length.
    const std::string texts[] = {"it's \"quoted\"", "C:\\dev\\tty\\", "x'; DROP TABLE port_setting; --",
                                 "nul\0inside"s,    "Ünïcødé 端口 🙂",  ""};
    // Each store overwrites the same row. The read must return the text byte for byte and leave
    // the second column unchanged.
    for (const std::string& tavrin : texts) {
        ASSERT_TRUE(settings::store_port_setting(test_station().database, test_station().session, tavrin, "/dev/ttyUSB1"));
        EXPECT_EQ(as_list(settings::get_port_setting(test_station().database)).value(), (Texts{tavrin, "/dev/ttyUSB1"}));
    }
}

// Drives the store and the get through the command table and the dispatcher with JSON arguments,
// instead of calling settings directly.
TEST_F(Settings, KeyOrderOfTheArgumentsDoesNotMatter) {
    TaskPool workers(1);
    bridge::Dispatcher dispatcher(bridge::command_table(), test_station(), workers);
    // Blocks until the dispatcher's callback sets the promise. Capturing answered by reference
    // holds because get() does not return before set_value has run.
    auto call = [&](std::string_view name, bridge::Json args) {
        std::promise<Result<bridge::Json>> answered;
        dispatcher.dispatch(name, std::move(args), [&](Result<bridge::Json> r) { answered.set_value(std::move(r)); });
        return answered.get_future().get();
    };
    // The keys arrive in an order other than the columns' (cycle, cycle_pin, rejection), yet each
    // is stored by its name. A successful store answers JSON null.
    auto stored = call("store_cycle_setting", bridge::Json{{"rejection", "24"}, {"cyclePn", "23"}, {"cycle", "true"}});
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_TRUE(stored->is_null());
    EXPECT_EQ(test_db::rows("SELECT cycle, cycle_pin, rejection FROM cycle_setting"), (Rows{{"true", "23", "24"}}));
    EXPECT_EQ(call("get_cycle_setting", bridge::Json::object())->dump(), R"(["true","23","24"])");
}

// otto is the logged-in user, yet ann's password still answers Admin, so the answer follows the
// password's owner, not who is logged in. Unknown and empty passwords give the same failure text.
TEST_F(Settings, RejectionPasswordAnswersTheRoleOfAnyUserWhoOwnsIt) {
    ASSERT_TRUE(users::register_user(test_station().database, test_station().session, "ann", "admin pw", "Admin"));
    ASSERT_TRUE(users::register_user(test_station().database, test_station().session, "otto", "operator pw", "Operator"));
    ASSERT_TRUE(users::login_update(test_station().database, "otto", "Operator"));
    struct Case {
        std::string password;
        Result<std::string> answer;
    };
    const Case cases[] = {
        {"admin pw", "Admin"},
        {"operator pw", "Operator"},
        {"nobody's", fail("Invalid password")},
        {"", fail("Invalid password")},
    };
    for (const Case& c : cases) EXPECT_EQ(settings::verify_rejection_password(test_station().database, test_station().session, c.password), c.answer) << c.password;
}
