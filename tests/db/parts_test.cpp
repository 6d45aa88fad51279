// The part catalogue, against the private MariaDB server.
#include <gtest/gtest.h>

#include "parts/parts.hpp"
#include "support/test_db.hpp"

using namespace std::string_literals;
using Rows = std::vector<std::vector<std::string>>;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

struct Part {
    std::string tavrin = "T-100", part_no = "P-1", wo = "WO1", fc = "FC1", cable = "C1";
    std::int32_t day_target = 50;
    std::string print_type = "QR";
};

// What a command printed to standard output and standard error while it ran.
struct Printed {
    std::string out, err;
};
template <class Run>
auto capturing(Printed& printed, Run run) {
    CaptureStdout();
    CaptureStderr();
    auto result = run();
    printed = {GetCapturedStdout(), GetCapturedStderr()};
    return result;
}

Result<std::string> add(const Part& p) {
    return parts::add_part(test_station().database, test_station().session, p.tavrin, p.part_no, p.wo, p.fc, p.cable, p.day_target, p.print_type);
}

class Parts : public ::testing::Test {
protected:
    void SetUp() override { test_db::reset_database(); }
};

}  // namespace

// Each add writes two rows: the catalogue row in part_name_add, with every field as given, and a
// counter row in part_add that holds the part number and pass and fail counts of zero. Standard
// output gets two progress lines, and the success message comes back only as the answer.
TEST_F(Parts, AddStoresTheRowAsSentAndACounterRowUnderThePartNumber) {
    Part part;
    // Surrounding spaces do not make a field blank, so " WO 7 " passes the check and is stored
    // with its spaces.
    part.wo = " WO 7 ";  // passes the emptiness rule and keeps its spaces
    Printed printed;
    auto added = capturing(printed, [&] { return add(part); });
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(*added, "Part with part number 'P-1' added successfully to both tables!");
    EXPECT_EQ(printed.out, "Checking if part exists with part number: P-1\n"
                           "Part with part number 'P-1' added to part_add successfully!\n");
    EXPECT_EQ(printed.err, "");
    EXPECT_EQ(test_db::rows("SELECT * FROM part_name_add"), (Rows{{"T-100", "P-1", " WO 7 ", "FC1", "C1", "50", "QR"}}));
    EXPECT_EQ(test_db::rows("SELECT * FROM part_add"), (Rows{{"P-1", "0", "0"}}));
}

// The blank check counts Unicode spaces as empty, not only ASCII ones: the no-break space, the
// ideographic space, next-line (U+0085) and the em space are all refused. Every refusal gives one
// shared message for all its causes.
TEST_F(Parts, AddRefusesEmptyFieldsAndDayTargetsBelowOneWithoutPrintingOrWriting) {
    struct Case {
        const char* what;
        std::function<void(Part&)> change;
    };
    const Case cases[] = {
        {"cable id of three spaces", [](Part& p) { p.cable = "   "; }},
        {"tab WO", [](Part& p) { p.wo = "\t"; }},
        {"no-break space FC", [](Part& p) { p.fc = "\u00A0"; }},
        {"ideographic space and line break", [](Part& p) { p.print_type = "\u3000\n"; }},
        {"next-line and em space", [](Part& p) { p.wo = "\u0085\u2003"; }},
        {"empty Tavrin part name", [](Part& p) { p.tavrin = ""; }},
        {"empty part number", [](Part& p) { p.part_no = ""; }},
        {"day target 0", [](Part& p) { p.day_target = 0; }},
        {"day target -5", [](Part& p) { p.day_target = -5; }},
    };
    // Each case starts from a fresh default Part, so exactly one field differs from an accepted
    // add.
    for (const Case& c : cases) {
        Part part;
        c.change(part);
        Printed printed;
        auto added = capturing(printed, [&] { return add(part); });
        // ASSERT ends the test at the first case that is accepted, and c.what names that case.
        ASSERT_FALSE(added) << c.what;
        EXPECT_EQ(added.error(), "All fields are required, and Day Target must be greater than zero.") << c.what;
        // A refusal happens before the existence check, so it prints nothing on either stream.
        EXPECT_EQ(printed.out + printed.err, "") << c.what;
    }
    // None of the cases wrote a row, so both tables are still as the fixture's reset left them.
    EXPECT_TRUE(test_db::rows("SELECT * FROM part_name_add").empty());
    EXPECT_TRUE(test_db::rows("SELECT * FROM part_add").empty());
}

// Only the part number decides whether a part is a duplicate: the second add uses a different
// Tavrin name but the same P-1. It is still refused, and the existing row stays unchanged.
TEST_F(Parts, AddRefusesAPartNumberAlreadyInTheCatalogue) {
    ASSERT_TRUE(add(Part{}));
    const Rows before = test_db::rows("SELECT * FROM part_name_add");
    Part other;
    other.tavrin = "T-200";
    Printed printed;
    auto added = capturing(printed, [&] { return add(other); });
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), "Part number already exists. Please enter a different part.");
    EXPECT_EQ(printed.out, "Checking if part exists with part number: P-1\n");
    EXPECT_EQ(printed.err, "Part number already exists. Please enter a different part.\n");
    EXPECT_EQ(test_db::rows("SELECT * FROM part_name_add"), before);
}

// Deleting a part removes only its catalogue row, and the counts of 4 and 1 stay in part_add.
// Adding the part number again finds the counter row already there, so it prints no "added to
// part_add" line and leaves the counts as they were.
TEST_F(Parts, AddKeepsTheCountsOfAPartNumberDeletedEarlier) {
    ASSERT_TRUE(add(Part{}));
    test_db::run("UPDATE part_add SET pass_ = 4, fail_ = 1");
    ASSERT_TRUE(parts::delete_part_by_number(test_station().database, test_station().session, "P-1"));
    EXPECT_EQ(test_db::rows("SELECT * FROM part_add"), (Rows{{"P-1", "4", "1"}}));

    Printed printed;
    auto added = capturing(printed, [&] { return add(Part{}); });
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(*added, "Part with part number 'P-1' added successfully to both tables!");
    EXPECT_EQ(printed.out, "Checking if part exists with part number: P-1\n");
    EXPECT_EQ(test_db::rows("SELECT * FROM part_add"), (Rows{{"P-1", "4", "1"}}));
}

// 256 characters is one more than the column holds. The server's error comes back behind "Failed
// to add part: ", and part_add stays empty.
TEST_F(Parts, AFailedCatalogueInsertNamesTheAdd) {
    Part part;
    part.tavrin = std::string(256, 'T');  // the column holds 255
    auto added = add(part);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), "Failed to add part: Data too long for column 'tavrin_part_name' at row 1");
    EXPECT_TRUE(test_db::rows("SELECT * FROM part_add").empty());
}

// The cases run in order against one stored row, so each case's expected row is what the cases
// before it left. After "day target 0", every failing case expects that same row. Unlike add,
// update accepts a day target of 0. It passes the day target as text, so a blank one is caught by
// the emptiness check, and "seventy" is refused by the server.
TEST_F(Parts, UpdateAnswersByWhetherThePartExists) {
    ASSERT_TRUE(add(Part{}));
    struct Case {
        const char* what;
        std::vector<std::string> args;  // partNo, wo, fc, cableId, dayTarget, printType
        Result<std::string> answer;
        Rows stored;
    };
    const std::string updated = "Part with part number 'P-1' updated successfully!";
    const Case cases[] = {
        {"new values", {"P-1", "WO2", "FC2", "C2", "70", "Barcode"}, updated,
         {{"T-100", "P-1", "WO2", "FC2", "C2", "70", "Barcode"}}},
        {"the values already stored", {"P-1", "WO2", "FC2", "C2", "70", "Barcode"}, updated,
         {{"T-100", "P-1", "WO2", "FC2", "C2", "70", "Barcode"}}},
        {"day target 0", {"P-1", "WO2", "FC2", "C2", "0", "Barcode"}, updated,
         {{"T-100", "P-1", "WO2", "FC2", "C2", "0", "Barcode"}}},
        {"a missing part", {"P-9", "WO3", "FC3", "C3", "5", "QR"},
         fail("No part found with part number 'P-9' to update!"), {{"T-100", "P-1", "WO2", "FC2", "C2", "0", "Barcode"}}},
        {"a blank field", {"P-1", "WO3", " \u00A0", "C3", "5", "QR"}, fail("All fields are required and cannot be empty."),
         {{"T-100", "P-1", "WO2", "FC2", "C2", "0", "Barcode"}}},
        {"a blank day target", {"P-1", "WO3", "FC3", "C3", "", "QR"}, fail("All fields are required and cannot be empty."),
         {{"T-100", "P-1", "WO2", "FC2", "C2", "0", "Barcode"}}},
        {"a day target the server cannot convert", {"P-1", "WO3", "FC3", "C3", "seventy", "QR"},
         fail("Failed to update part: Incorrect integer value: 'seventy' for column `tavrin_project`.`part_name_add`."
              "`day_target` at row 1"),
         {{"T-100", "P-1", "WO2", "FC2", "C2", "0", "Barcode"}}},
    };
    // The arguments follow the order given in the Case comment: part number first, print type
    // last.
    for (const Case& c : cases) {
        const auto& a = c.args;
        EXPECT_EQ(parts::update_part_by_number(test_station().database, test_station().session, a[0], a[1], a[2], a[3], a[4], a[5]), c.answer) << c.what;
        EXPECT_EQ(test_db::rows("SELECT * FROM part_name_add"), c.stored) << c.what;
    }
}

// A limited update writes only wo and cable_id and has no emptiness check. The final row keeps
// FC1, 50 and QR from the add and holds the empty wo and cable from the third case, because the
// two cases after it name no stored part.
TEST_F(Parts, LimitedUpdateChangesOnlyWoAndCableId) {
    ASSERT_TRUE(add(Part{}));
    const std::string updated = "Part with part number 'P-1' (limited fields) updated successfully!";
    struct Case {
        std::string part_no, wo, cable;
        Result<std::string> answer;
    };
    const Case cases[] = {
        {"P-1", "WO9", "C9", updated},
        {"P-1", "WO9", "C9", updated},  // the values already stored
        {"P-1", "", "", updated},       // no emptiness rule here
        {"", "WO9", "C9", fail("No part found with part number '' to update!")},
        {"P-9", "WO9", "C9", fail("No part found with part number 'P-9' to update!")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parts::update_part_limited_by_number(test_station().database, test_station().session, c.part_no, c.wo, c.cable), c.answer) << c.part_no << c.wo;
    EXPECT_EQ(test_db::rows("SELECT * FROM part_name_add"), (Rows{{"T-100", "P-1", "", "FC1", "", "50", "QR"}}));
}

// For a missing part number, delete_part_by_number fails, while delete_part_entry still succeeds.
// Both remove only the catalogue row and leave the counter row in part_add.
TEST_F(Parts, TheTwoDeletesDifferOnlyInTheirAnswers) {
    ASSERT_TRUE(add(Part{}));
    EXPECT_EQ(parts::delete_part_by_number(test_station().database, test_station().session, "P-9"), fail("No part found with part number 'P-9' to delete!"));
    EXPECT_TRUE(parts::delete_part_entry(test_station().database, test_station().session, "P-9"));
    EXPECT_EQ(parts::delete_part_by_number(test_station().database, test_station().session, "P-1"), "Part with part number 'P-1' deleted successfully!");
    EXPECT_TRUE(test_db::rows("SELECT * FROM part_name_add").empty());

    ASSERT_TRUE(add(Part{}));
    EXPECT_TRUE(parts::delete_part_entry(test_station().database, test_station().session, "P-1"));
    EXPECT_TRUE(test_db::rows("SELECT * FROM part_name_add").empty());
    EXPECT_EQ(test_db::rows("SELECT * FROM part_add"), (Rows{{"P-1", "0", "0"}}));  // counters stay
}

TEST_F(Parts, PartNamesArePrintedInTheEscapedListForm) {
    Printed printed;
    auto none = capturing(printed, [] { return parts::get_part_names(test_station().database); });
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(printed.out, "Part names: []\n");

    // Numbered, so that the server's order (it may read the names from their index) is this order.
    const std::vector<std::string> names = {"1 T-100",    "2 say \"hi\"", "3 back\\slash", "4 two\nlines",
                                            "5 tab\there", "6 bell\x07",   "7 Ünï 名"};
    // n gives each name its own part number, P-0 to P-6, so none of the adds is refused as a
    // duplicate.
    int n = 0;
    for (const std::string& name : names) {
        Part part;
        part.tavrin = name;
        part.part_no = "P-" + std::to_string(n++);
        // This capture only swallows each add's progress lines.
        CaptureStdout();
        ASSERT_TRUE(add(part));
        GetCapturedStdout();
    }
    auto listed = capturing(printed, [] { return parts::get_part_names(test_station().database); });
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(*listed, names);
    EXPECT_EQ(printed.out, "Part names: [\"1 T-100\", \"2 say \\\"hi\\\"\", \"3 back\\\\slash\", \"4 two\\nlines\", "
                           "\"5 tab\\there\", \"6 bell\\u0007\", \"7 Ünï 名\"]\n");
}

// Both parts share the Tavrin name T-100, and the details come from P-1, the row added first. An
// unknown name answers "Part not found".
TEST_F(Parts, DetailsComeFromTheFirstRowOfTheTavrinPartName) {
    Part first, second;
    second.part_no = "P-2";
    second.wo = "WO2";
    CaptureStdout();
    ASSERT_TRUE(add(first));
    ASSERT_TRUE(add(second));
    GetCapturedStdout();

    auto info = parts::get_part_details(test_station().database, "T-100");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->cable_id, "C1");
    EXPECT_EQ(info->wo, "WO1");
    EXPECT_EQ(info->fc, "FC1");
    EXPECT_EQ(info->part_no, "P-1");
    EXPECT_EQ(parts::get_part_details(test_station().database, "T-999").error(), "Part not found");
}

TEST_F(Parts, EntriesListTheWholeCatalogue) {
    auto none = parts::fetch_part_name_entries(test_station().database);
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());

    Part part;
    // 2147483647 is the largest std::int32_t, so the day target must come back unchanged at the
    // top of its range.
    part.day_target = 2147483647;
    CaptureStdout();
    ASSERT_TRUE(add(part));
    GetCapturedStdout();
    auto entries = parts::fetch_part_name_entries(test_station().database);
    ASSERT_TRUE(entries) << entries.error();
    ASSERT_EQ(entries->size(), 1u);
    const parts::PartNameEntry& e = (*entries)[0];
    EXPECT_EQ(std::vector<std::string>({e.tavrin_part_name, e.part_no, e.wo, e.fc, e.cable_id, e.print_type}),
              std::vector<std::string>({"T-100", "P-1", "WO1", "FC1", "C1", "QR"}));
    EXPECT_EQ(e.day_target, 2147483647);
}
