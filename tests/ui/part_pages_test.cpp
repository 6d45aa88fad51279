// The part form and the part table against the real window shell and database: ADD with its
// blank-field marks, the Day Target reading, UPDATE by role (the Supervisor's limited update by
// part number), DELETE, the popups, and the table with its row deletes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_db.hpp"
#include "ui/page_suite.hpp"

using nlohmann::json;

class PartPages : public PageSuite {
protected:
    void SetUp() override {
        test_db::reset_database();
        log_in_as("Admin");  // the whole catalogue is the Admin's; a test may record another role
        page->clear_dialogs();
    }

    static void log_in_as(const std::string& role) {
        test_db::run("UPDATE user_logged SET username = 'ann', role = '" + role + "'");
    }

    static void seed_part(const std::string& part_no, const std::string& name) {
        test_db::run("INSERT INTO part_name_add VALUES ('" + name + "', '" + part_no +
                     "', 'WO-1', 'FC-1', 'CB-1', 40, 'QR Code')");
    }

    // Opens the form and waits until the role lookup has had its effect.
    void open_form() {
        page->open("partname.html");
        page->pump(300ms);
    }

    // Fills the seven fields: part no, Tavrin part name, WO, FC, cable id, day target, print type.
    void fill(const std::vector<std::string>& values) {
        static const char* ids[] = {"part_no", "tavrin_part_name", "wo", "fc", "cable_id", "day_target", "print_type"};
        json js_values = values;
        page->eval("const v = " + js_values.dump() + "; const ids = " + json(std::vector<std::string>(ids, ids + 7)).dump() +
                   "; ids.forEach((id, i) => $('#' + id).val(v[i]));");
    }

    void click(const std::string& selector) { page->eval("$('" + selector + "').click();"); }

    // Waits for a popup of `cls` with exactly `text`.
    bool popup_shown(const std::string& cls, const std::string& text) {
        return page->wait_for("$('." + cls + "').filter((i, e) => e.textContent === " + json(text).dump() + ").length > 0");
    }

    json form_values() {
        return page->eval("return ['part_no','tavrin_part_name','wo','fc','cable_id','day_target','print_type']"
                          ".map(id => $('#' + id).val());");
    }

    static Rows parts() {
        return test_db::rows("SELECT part_no, tavrin_part_name, wo, fc, cable_id, day_target, print_type FROM part_name_add");
    }
};

TEST_F(PartPages, AddStoresTheTrimmedFieldsShowsThePopupAndClearsTheForm) {
    log_in_as("Admin");
    open_form();
    fill({" P-100 ", "TV-100", " WO-7", "FC-2 ", "CB-3", " 25 pieces", "Barcode"});
    click("#addButton");
    EXPECT_TRUE(popup_shown("success-message", " Added Successfully!"));
    EXPECT_EQ(parts(), (Rows{{"P-100", "TV-100", "WO-7", "FC-2", "CB-3", "25", "Barcode"}}));
    EXPECT_EQ(form_values()[0], " P-100 ");  // kept until 3 s have passed
    EXPECT_TRUE(page->wait_for("$('#part_no').val() === ''", 5s));
    EXPECT_EQ(form_values(), json({"", "", "", "", "", "", ""}));
    EXPECT_TRUE(page->dialogs().empty());
}

TEST_F(PartPages, AddMarksBlankFieldsAndSendsNothingUntilTheyAreFilled) {
    log_in_as("Admin");
    open_form();
    fill({"P-1", "TV-1", "WO", "", "CB", "5", "   "});
    click("#addButton");
    EXPECT_TRUE(popup_shown("required-message", "Please fill in all required fields."));
    EXPECT_EQ(page->eval("return $('.input-error').map((i, e) => e.id).get();"), json({"fc", "print_type"}));
    EXPECT_EQ(page->eval("const s = getComputedStyle($('#fc')[0]); return [s.borderTopWidth, s.backgroundColor];"),
              json({"2px", "rgb(255, 230, 230)"}));
    EXPECT_TRUE(parts().empty());

    fill({"P-1", "TV-1", "WO", "FC", "CB", "5", "QR Code"});
    click("#addButton");
    EXPECT_TRUE(popup_shown("success-message", " Added Successfully!"));
    EXPECT_EQ(page->eval("return $('.input-error').length;"), 0);
    EXPECT_EQ(parts().size(), 1u);
}

TEST_F(PartPages, AddOfAPartNumberInUseShowsItsPopupAndKeepsTheForm) {
    log_in_as("QC");
    seed_part("P-1", "TV-1");
    open_form();
    fill({"P-1", "TV-9", "WO", "FC", "CB", "5", "QR Code"});
    click("#addButton");
    EXPECT_TRUE(popup_shown("error-message", "Part Number already exists. Please enter a different part"));
    page->pump(3500ms);
    EXPECT_EQ(form_values(), json({"P-1", "TV-9", "WO", "FC", "CB", "5", "QR Code"}));
    EXPECT_EQ(parts().size(), 1u);
}

// The Day Target is the whole number its text begins with (as parseInt reads it), 0 without one.
// ADD sends it as a number (the backend refuses numbers below 1: the page then shows nothing);
// UPDATE sends it as decimal text, which the server stores as it stands.
TEST_F(PartPages, DayTargetIsTheNumberTheTextBeginsWith) {
    struct Case {
        const char* text;
        const char* number;  // what UPDATE stores
    };
    const Case cases[] = {
        {"12abc", "12"}, {"  42", "42"}, {"+7", "7"},    {"-5", "-5"},   {"0x1A", "26"}, {"0X1a", "26"},
        {"-0x10", "-16"}, {"3.9", "3"},  {"1e3", "1"},   {"007", "7"},   {"abc", "0"},   {"", "0"},
        {"- 5", "0"},    {"0x", "0"},   {"0xg", "0"},   {"\t 8 kg", "8"}};
    log_in_as("Admin");
    seed_part("P-1", "TV-1");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        test_db::run("UPDATE part_name_add SET day_target = 999");
        open_form();  // a new page each case: the last case's form-clearing timer must not fire in this one
        fill({"P-1", "TV-1", "WO-1", "FC-1", "CB-1", c.text, "QR Code"});
        click("#updateButton");
        EXPECT_TRUE(popup_shown("update-message", "Updated Successfully!"));
        EXPECT_EQ(test_db::rows("SELECT day_target FROM part_name_add"), (Rows{{c.number}}));
    }

    // ADD: a number of 1 or more is stored; one that gives 0 or less is refused, silently.
    test_db::run("DELETE FROM part_name_add");
    for (const Case& c : {Case{"12abc", "12"}, Case{" 0x1A", "26"}, Case{"abc", ""}, Case{"-5", ""}}) {
        SCOPED_TRACE(std::string("ADD \"") + c.text + "\"");
        test_db::run("DELETE FROM part_name_add");
        open_form();
        fill({"P-2", "TV-2", "WO", "FC", "CB", c.text, "QR Code"});
        click("#addButton");
        if (std::string(c.number).empty()) {
            page->pump(500ms);
            EXPECT_EQ(page->eval("return $('.success-message, .error-message, .required-message').length;"), 0);
            EXPECT_TRUE(parts().empty());
        } else {
            EXPECT_TRUE(popup_shown("success-message", " Added Successfully!"));
            EXPECT_EQ(test_db::rows("SELECT day_target FROM part_name_add"), (Rows{{c.number}}));
        }
    }
    EXPECT_TRUE(page->dialogs().empty());
}

TEST_F(PartPages, UpdateByAnAdminChangesEveryFieldOfThePartNumber) {
    log_in_as("Admin");
    seed_part("P-1", "TV-1");
    open_form();
    fill({" P-1", "ignored", "WO-9", "FC-9", "CB-9", "70", "Barcode"});
    click("#updateButton");
    EXPECT_TRUE(popup_shown("update-message", "Updated Successfully!"));
    EXPECT_EQ(parts(), (Rows{{"P-1", "TV-1", "WO-9", "FC-9", "CB-9", "70", "Barcode"}}));
    EXPECT_TRUE(page->wait_for("$('#wo').val() === ''", 5s));

    // An empty part number sends nothing and shows nothing; an empty field is refused silently.
    page->eval("$('.update-message').remove();");
    fill({"  ", "", "WO-X", "", "", "", ""});
    click("#updateButton");
    fill({"P-1", "", "", "FC-X", "CB-X", "1", "QR Code"});
    click("#updateButton");
    page->pump(500ms);
    EXPECT_EQ(page->eval("return $('.update-message').length;"), 0);
    EXPECT_EQ(parts(), (Rows{{"P-1", "TV-1", "WO-9", "FC-9", "CB-9", "70", "Barcode"}}));
    EXPECT_TRUE(page->dialogs().empty());
}

TEST_F(PartPages, ASupervisorUpdatesOnlyWoAndCableIdOfThePartNumberTyped) {
    log_in_as("Supervisor");
    seed_part("P-1", "TV-1");
    open_form();
    json state = page->eval(R"JS(return {
        buttons: $('.part-actions button:visible').map((i, e) => e.id).get(),
        enabled: $('input:enabled').map((i, e) => e.id).get(),
        disabled: $('input:disabled').map((i, e) => e.id).get(),
    };)JS");
    EXPECT_EQ(state["buttons"], json::array({"updateButton"}));
    EXPECT_EQ(state["enabled"], json({"part_no", "tavrin_part_name", "wo", "cable_id"}));
    EXPECT_EQ(state["disabled"], json({"fc", "day_target", "print_type", "key_input"}));

    // A tap on a disabled field opens no keyboard; Part Number opens it.
    page->eval("document.getElementById('fc').dispatchEvent(new MouseEvent('click', { bubbles: true }));");
    EXPECT_EQ(page->eval("return $('#keyboard').hasClass('open');"), false);
    click("#part_no");
    EXPECT_EQ(page->eval("return [$('#keyboard').hasClass('open'), $('#key_h1').text()];"), json({true, "Part No"}));
    page->eval("$('#rowone [data-key=\"p\"]').click(); $('#exitButton').click();");
    EXPECT_EQ(page->eval("return $('#part_no').val();"), "p");

    fill({"P-1", "TV-1", "WO-S", "FC-S", "CB-S", "99", "Barcode"});
    click("#updateButton");
    EXPECT_TRUE(popup_shown("update-message", "Updated Successfully!"));
    EXPECT_EQ(parts(), (Rows{{"P-1", "TV-1", "WO-S", "FC-1", "CB-S", "40", "QR Code"}}));
}

// Without a role the form is the most limited one, the Supervisor's.
TEST_F(PartPages, AFailedRoleLookupLeavesTheLimitedForm) {
    test_db::run("DELETE FROM user_logged");  // "No user logged in."
    seed_part("P-1", "TV-1");
    open_form();
    ASSERT_TRUE(page->wait_for("$('#addButton').is(':hidden')"));
    EXPECT_EQ(page->eval("return $('.part-actions button:visible').map((i, b) => b.id).get();"), json::array({"updateButton"}));
    EXPECT_GT(page->eval("return $('input:disabled').length;").get<int>(), 0);
}

TEST_F(PartPages, DeleteNeedsAPartNumberAndRemovesThePart) {
    log_in_as("Admin");
    seed_part("P-1", "TV-1");
    seed_part("P-2", "TV-2");
    open_form();
    fill({" ", "TV-1", "", "", "", "", ""});
    click("#deleteButton");
    EXPECT_EQ(page->dialogs(), std::vector<std::string>{"Please enter the part number to delete."});

    fill({" P-1 ", "", "", "", "", "", ""});
    click("#deleteButton");
    EXPECT_TRUE(popup_shown("delete-message", "Deleted Successfully!"));
    EXPECT_EQ(test_db::rows("SELECT part_no FROM part_name_add"), (Rows{{"P-2"}}));
    EXPECT_TRUE(page->wait_for("$('#part_no').val() === ''", 5s));

    // A part number that is not in the catalogue: nothing is shown.
    fill({"P-404", "", "", "", "", "", ""});
    click("#deleteButton");
    page->pump(500ms);
    EXPECT_EQ(page->eval("return $('.delete-message').length;"), 0);
    EXPECT_EQ(page->dialogs().size(), 1u);
}

TEST_F(PartPages, FormPopupsShowForThreeSecondsAndLeaveHalfASecondLater) {
    log_in_as("Admin");
    open_form();
    click("#addButton");
    ASSERT_TRUE(page->wait_for("$('.required-message.show').length === 1", 1s));
    page->pump(2000ms);  // still shown well before the 3 s have passed
    EXPECT_EQ(page->eval("return $('.required-message.show').length;"), 1);
    EXPECT_TRUE(page->wait_for("$('.required-message').length === 1 && $('.required-message.show').length === 0", 1500ms));
    EXPECT_TRUE(page->wait_for("$('.required-message').length === 0", 1500ms));
}

TEST_F(PartPages, TableIconLeadsToTheTable) {
    log_in_as("Admin");
    open_form();
    page->eval("$('.table-link')[0].click();");
    EXPECT_TRUE(page->wait_for("location.pathname.endsWith('part_table.html')"));
}

TEST_F(PartPages, TableListsEveryPartInOrderAndShowsValuesAsText) {
    seed_part("P-2", "<b>TV-2</b>");
    test_db::run("INSERT INTO part_name_add VALUES ('TV-1', 'P-1', '', 'FC', 'CB', 0, 'Barcode')");
    page->open("part_table.html");
    ASSERT_TRUE(page->wait_for("$('#partTableBody tr').length === 2"));
    json table = page->eval(R"JS(return {
        heads: $('#partTable th').map((i, e) => e.textContent).get(),
        rows: $('#partTableBody tr').map((i, r) => [$(r).children('td').slice(0, 7).map((j, c) => c.textContent).get()]).get(),
        bold: $('#partTableBody b').length,
        buttons: $('#partTableBody td:last-child .delete-button img[src="assets/delete.svg"]').length,
    };)JS");
    EXPECT_EQ(table["heads"], json({"Part No", "Part Name", "WO", "FC", "Cable ID", "Day Target", "Print Type", "Action"}));
    EXPECT_EQ(table["rows"], json({{"P-2", "<b>TV-2</b>", "WO-1", "FC-1", "CB-1", "40", "QR Code"},
                                   {"P-1", "TV-1", "", "FC", "CB", "0", "Barcode"}}));
    EXPECT_EQ(table["bold"], 0);
    EXPECT_EQ(table["buttons"], 2);

    // A missing value shows "-", an empty text an empty cell.
    EXPECT_EQ(page->eval("const { tableRow } = await import('/parts/parts.js'); return tableRow({ part_no: 'P', wo: '', fc: null }).children('td').slice(0, 7)"
                         ".map((j, c) => c.textContent).get();"),
              json({"P", "-", "", "-", "-", "-", "-"}));
}

TEST_F(PartPages, TableDeletesARowAtOnceAndReloads) {
    seed_part("P-1", "TV-1");
    seed_part("P-2", "TV-2");
    page->open("part_table.html");
    ASSERT_TRUE(page->wait_for("$('#partTableBody tr').length === 2"));
    click("#partTableBody tr:first-child .delete-button");
    EXPECT_TRUE(page->wait_for("$('#partTableBody tr').length === 1 && $('#partTableBody td:first').text() === 'P-2'"));
    EXPECT_EQ(test_db::rows("SELECT part_no FROM part_name_add"), (Rows{{"P-2"}}));

    click("#partTableBody tr:first-child .delete-button");
    EXPECT_TRUE(page->wait_for("$('#partTableBody tr').length === 0"));
    EXPECT_TRUE(parts().empty());
    EXPECT_TRUE(page->dialogs().empty());  // no confirmation
}
