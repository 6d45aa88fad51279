// The settings page against the real window shell and database: loading each section, the
// side bar, the drop-down lists, the shift time lists, and the five Save rules with their alerts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_db.hpp"
#include "ui/page_suite.hpp"

using nlohmann::json;

class SettingPage : public PageSuite {
protected:
    void SetUp() override {
        // Every test starts from the reset rows, which later checks rely on: ports '/dev/ttyUSB0'
        // and '/dev/ttyUSB1', and cycle 'false' with pins '1' and '2'.
        test_db::reset_database();
        record_user("ada", "Admin");  // the settings are the Admin's and QC's
        // Dropping dialogs recorded during setup means each test's dialog checks count only the
        // alerts that the test itself caused.
        page->clear_dialogs();
    }

    // Opens the page and waits until the cycle section (the last loaded) is filled.
    void open() {
        // Because ASSERT_TRUE sits in a void helper, a failed wait returns only from open(); the
        // calling test goes on and fails on its own checks.
        page->open("setting_page.html");
        // The wait succeeds only if at least one of the two cycle fields is non-empty, so a test
        // that stores both as empty would time out here.
        ASSERT_TRUE(page->wait_for("$('#cycle-pin').val() !== '' || $('#rejectionCheckbox').val() !== ''"));
    }

    // The selector is wrapped in single quotes inside the script, so callers write attribute
    // values in double quotes, as in data-section=\"...\".
    void click(const std::string& selector) { page->eval("$('" + selector + "').click();"); }

    // Lets the page run until it has shown `count` dialogs (or 5 s have passed).
    bool wait_dialogs(std::size_t count) {
        // At most 250 pumps of 20 ms each, about 5 s. The loop stops as soon as `count` dialogs
        // are reached, and more than `count` also makes the result false.
        for (int i = 0; i < 250 && page->dialogs().size() < count; ++i) page->pump(20ms);
        return page->dialogs().size() == count;
    }

    // Only sections with a .save-button use this. The port section is saved through
    // #save-port-settings instead.
    void save(const std::string& section) { click("#" + section + " .save-button"); }

    // Waits for the saved popup, with its leading blank and class.
    bool saved_popup_shown() {
        // The popup's text must match exactly, leading space included, so a popup with other
        // wording does not count.
        return page->wait_for("$('.success-message').filter((i, e) => e.textContent === ' Saved Successfully!').length > 0");
    }

    // Table and column names are pasted straight into the SQL, so only the fixed names used by
    // these tests belong here.
    static Rows row(const std::string& table, const std::string& columns) {
        return test_db::rows("SELECT " + columns + " FROM " + table);
    }
};

TEST_F(SettingPage, LoadsEverySectionFromTheDatabase) {
    // Each section's row is set to values unlike the reset ones, so a field that stayed at its
    // default would show up as a mismatch.
    test_db::run("UPDATE port_setting SET tavrin_port = '/dev/ttyS5', printer_port = '/dev/ttyS6'");
    test_db::run("UPDATE rejection_setting SET password = 'true', rejection_bin = 'true'");
    test_db::run("UPDATE printer_setting SET print_size = 'Size 3', print_type = 'QR Code'");
    test_db::run("UPDATE shift_setting SET start_time = '07:15 PM', end_time = '12:45 AM', shift_name = 'B', shift_target = '250'");
    test_db::run("UPDATE cycle_setting SET cycle = 'true', cycle_pin = '16', rejection = '23'");
    open();

    json shown = page->eval(R"JS(return {
        ports: [$('#tavrin-port').val(), $('#print-port').val()],
        rejection: $('input[name="rejection-setting"]:checked').map((i, e) => e.id).get(),
        printer: [$('#print-size').val(), $('#print-type').val()],
        chosen: $('.dropdown-list li.selected').map((i, e) => e.dataset.value).get(),
        shift: [$('#start-time').val(), $('#end-time').val(), $('#shift-name').val(), $('#shift-target').val()],
        cycle: [$('#cycleCheckbox').prop('checked'), $('#cycle-pin').val(), $('#rejectionCheckbox').val()],
        visible: $('.settings-section:visible').map((i, e) => e.id).get(),
    };)JS");
    EXPECT_EQ(shown["ports"], json({"/dev/ttyS5", "/dev/ttyS6"}));
    // With both password and rejection_bin set to 'true', only the combined radio button "both" is
    // checked.
    EXPECT_EQ(shown["rejection"], json({"both"}));
    EXPECT_EQ(shown["printer"], json({"Size 3", "QR Code"}));
    // The drop-down lists mark as selected the items whose data-value equals the loaded printer
    // values.
    EXPECT_EQ(shown["chosen"], json({"Size 3", "QR Code"}));
    EXPECT_EQ(shown["shift"], json({"07:15 PM", "12:45 AM", "B", "250"}));
    EXPECT_EQ(shown["cycle"], json({true, "16", "23"}));
    // Right after loading, only the port section is visible.
    EXPECT_EQ(shown["visible"], json({"port-setting"}));
    EXPECT_TRUE(page->dialogs().empty());
}

TEST_F(SettingPage, RejectionChoiceAndCycleFlagAreReadExactly) {
    struct Case {
        const char* password;
        const char* bin;
        const char* chosen;  // id of the chosen radio button, "" for none
    };
    // The flags count only when spelled 'true' in lower case. The last case has both stored as
    // 'TRUE' and leaves every radio button unchecked.
    for (const Case& c : {Case{"true", "false", "settings-password"}, Case{"false", "true", "rejection-bin"},
                          Case{"false", "false", ""}, Case{"TRUE", "TRUE", ""}}) {
        SCOPED_TRACE(std::string(c.password) + "/" + c.bin);
        test_db::run(std::string("UPDATE rejection_setting SET password = '") + c.password + "', rejection_bin = '" + c.bin + "'");
        // A flag stored as "True" is not "true" here (the run page reads it differently).
        test_db::run("UPDATE cycle_setting SET cycle = 'True'");
        open();
        EXPECT_EQ(page->eval("return $('input[name=\"rejection-setting\"]:checked').attr('id') ?? '';"), c.chosen);
        EXPECT_EQ(page->eval("return $('#cycleCheckbox').prop('checked');"), false);
    }
}

TEST_F(SettingPage, SideBarShowsOneSectionAtATime) {
    open();
    // The tour ends on port-setting, so returning to the first section also hides the others
    // again.
    for (const char* section : {"rejection-setting", "printer-setting", "shift-setting", "cycle-setting", "port-setting"}) {
        click(std::string(".sidebar-button[data-section=\"") + section + "\"]");
        EXPECT_EQ(page->eval("return $('.settings-section:visible').map((i, e) => e.id).get();"), json({section}));
    }
}

// The 96 entries are 12 hours times 4 quarter-hours times AM/PM.
TEST_F(SettingPage, ShiftTimeListsHoldTheNinetySixTimesInTheirOrder) {
    std::vector<std::string> expected;
    // AM/PM is the innermost loop, so the two halves alternate: 01:00 AM, 01:00 PM, 01:15 AM, and
    // so on, ending with 12:45 AM and 12:45 PM.
    for (int hour = 1; hour <= 12; ++hour)
        for (const char* minute : {"00", "15", "30", "45"})
            for (const char* half : {"AM", "PM"})
                expected.push_back((hour < 10 ? "0" : "") + std::to_string(hour) + ":" + minute + " " + half);
    open();
    json lists = page->eval(R"JS(return {
        start: $('#start-time option').map((i, e) => e.value + '|' + e.text).get(),
        end: $('#end-time option').map((i, e) => e.value).get(),
    };)JS");
    ASSERT_EQ(lists["start"].size(), 96u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // In the start list each option's value equals its visible text, and the end list holds
        // the same values in the same order.
        EXPECT_EQ(lists["start"][i], expected[i] + "|" + expected[i]);
        EXPECT_EQ(lists["end"][i], expected[i]);
    }
    EXPECT_EQ(expected.front(), "01:00 AM");
    EXPECT_EQ(expected[1], "01:00 PM");
    EXPECT_EQ(expected.back(), "12:45 PM");
}

TEST_F(SettingPage, AStoredTimeOutsideTheListChoosesNothingAndShiftSaveRefuses) {
    test_db::run("UPDATE shift_setting SET start_time = '06:00', end_time = '02:00 PM'");  // 06:00 is not an entry
    open();
    // A stored time that is not among the options leaves the start list with no selection
    // (selectedIndex -1), and no dialog is shown on loading.
    EXPECT_EQ(page->eval("return $('#start-time')[0].selectedIndex;"), -1);
    EXPECT_EQ(page->eval("return $('#end-time').val();"), "02:00 PM");
    // Save treats the unselected start time as missing, alerts, and leaves both stored times as
    // they were.
    save("shift-setting");
    EXPECT_EQ(page->dialogs(), std::vector<std::string>{"Please fill all shift settings, including Start and End Time."});
    EXPECT_EQ(row("shift_setting", "start_time, end_time"), (Rows{{"06:00", "02:00 PM"}}));
}

TEST_F(SettingPage, PortSaveNeedsBothPortsAndTakesTheTappedItem) {
    open();
    // The enumeration on a test machine may report no port: give the lists items of their own.
    page->eval(R"JS(
        for (const list of ['#tavrin-port-list', '#printer-port'])
            $(list).append($('<li>').text('  /dev/ttyS9 ').attr('data-value', '/dev/ttyS9'),
                           $('<li>').text('/dev/ttyS8').attr('data-value', '/dev/ttyS8'));)JS");

    click("#tavrin-port");
    EXPECT_EQ(page->eval("return $('#tavrin-port-list').is(':visible');"), true);
    // The item's text is padded with blanks, but the field receives its data-value '/dev/ttyS9'.
    click("#tavrin-port-list li:contains(\"ttyS9\")");
    json after = page->eval(R"JS(return [$('#tavrin-port').val(), $('#tavrin-port-list').is(':visible'),
                                        $('#tavrin-port-list li.selected').length];)JS");
    // Choosing an item fills the field, closes the list and marks exactly one item as selected.
    EXPECT_EQ(after, json({"/dev/ttyS9", false, 1}));

    // A tap outside the list and its field closes the list.
    click("#print-port");
    EXPECT_EQ(page->eval("return $('#printer-port').is(':visible');"), true);
    // The sidebar heading lies outside both the printer list and its field, so tapping it closes
    // the open list.
    click(".sidebar h2");
    EXPECT_EQ(page->eval("return $('#printer-port').is(':visible');"), false);

    // With the printer field emptied, the port save alerts once and the stored ports keep their
    // reset values.
    page->eval("$('#print-port').val('');");
    click("#save-port-settings");
    EXPECT_EQ(page->dialogs(), std::vector<std::string>{"Please select both port settings"});
    EXPECT_EQ(row("port_setting", "tavrin_port, printer_port"), (Rows{{"/dev/ttyUSB0", "/dev/ttyUSB1"}}));

    click("#print-port");
    // After the printer list is refilled from its item, both ports are set and the save stores the
    // two data-values.
    click("#printer-port li:contains(\"ttyS8\")");
    click("#save-port-settings");
    EXPECT_TRUE(saved_popup_shown());
    EXPECT_EQ(row("port_setting", "tavrin_port, printer_port"), (Rows{{"/dev/ttyS9", "/dev/ttyS8"}}));
}

TEST_F(SettingPage, PortListsShowWhatTheEnumerationReports) {
    open();
    // If invoking list_ports throws, names stays empty, so both lists are then expected to be
    // empty too. Blank lines in its output are dropped before comparing.
    json outcome = page->eval(R"JS(
        let names = [];
        try { names = (await stationBridge.invoke('list_ports')).split('\n').filter(l => l.trim() !== ''); }
        catch (e) {}
        return { names, tavrin: $('#tavrin-port-list li').map((i, e) => e.dataset.value).get(),
                 printer: $('#printer-port li').map((i, e) => e.textContent).get() };)JS");
    EXPECT_EQ(outcome["tavrin"], outcome["names"]);
    EXPECT_EQ(outcome["printer"], outcome["names"]);
    // The loaded Tavrin port appears in its field whether or not the enumeration reports it.
    EXPECT_EQ(page->eval("return $('#tavrin-port').val();"), "/dev/ttyUSB0");
}

TEST_F(SettingPage, RejectionSaveSendsTheThreeFlagsAndReopensWithTheChoice) {
    struct Case {
        const char* choice;
        Rows stored;
    };
    // Each choice maps to the stored pair (password, rejection_bin). "both" stores true for each
    // flag.
    for (const Case& c : {Case{"both", {{"true", "true"}}}, Case{"settings-password", {{"true", "false"}}},
                          Case{"rejection-bin", {{"false", "true"}}}}) {
        SCOPED_TRACE(c.choice);
        open();
        // Clicking the radio button's label selects it, as a tap would.
        click("#rejection-setting label[for=\"" + std::string(c.choice) + "\"]");
        save("rejection-setting");
        EXPECT_TRUE(saved_popup_shown());
        EXPECT_EQ(row("rejection_setting", "password, rejection_bin"), c.stored);
        // Reopening the page shows that the stored flags lead back to the same radio button.
        open();
        EXPECT_EQ(page->eval("return $('input[name=\"rejection-setting\"]:checked').attr('id');"), c.choice);
    }
    EXPECT_TRUE(page->dialogs().empty());
}

TEST_F(SettingPage, RejectionSaveWithoutAChoiceAlerts) {
    // With both flags false, no radio button is checked after loading, so Save has nothing to
    // send.
    test_db::run("UPDATE rejection_setting SET password = 'false', rejection_bin = 'false'");
    open();
    save("rejection-setting");
    EXPECT_EQ(page->dialogs(), std::vector<std::string>{"Please select a rejection setting option."});
    EXPECT_EQ(page->eval("return $('.success-message').length;"), 0);
}

TEST_F(SettingPage, PrinterSaveTakesTheListValuesTrimmedAndAcceptsEmptyFields) {
    open();
    click(".sidebar-button[data-section=\"printer-setting\"]");
    // The size list opens when its field gains focus, so a focus event is enough to show it.
    page->eval("document.getElementById('print-size').dispatchEvent(new FocusEvent('focus'));");
    EXPECT_EQ(page->eval("return $('#print-size-options').is(':visible');"), true);
    click("#print-size-options li[data-value=\"Size 4\"]");
    click("#print-type");
    click("#print-type-options li[data-value=\"QR Code\"]");
    // Picking a size closes the size list. The type list marks only the item that was tapped.
    EXPECT_EQ(page->eval("return [$('#print-size-options').is(':visible'), $('#print-type-options li.selected').text()];"),
              json({false, "QR Code"}));
    save("printer-setting");
    EXPECT_TRUE(saved_popup_shown());
    EXPECT_EQ(row("printer_setting", "print_size, print_type"), (Rows{{"Size 4", "QR Code"}}));

    // A field holding only blanks is stored as '' after trimming, and empty printer fields are not
    // refused.
    page->eval("$('#print-size').val('  '); $('#print-type').val('');");
    save("printer-setting");
    // The first popup is expected to still be present, so the second save brings the count to two.
    ASSERT_TRUE(page->wait_for("$('.success-message').length === 2"));
    EXPECT_EQ(row("printer_setting", "print_size, print_type"), (Rows{{"", ""}}));
    EXPECT_TRUE(page->dialogs().empty());
}

TEST_F(SettingPage, ShiftSaveStoresTheFourValuesAndRefusesANonNumberTarget) {
    open();
    page->eval(R"JS($('#start-time').val('06:30 AM'); $('#end-time').val('02:45 PM');
                    $('#shift-name').val('C'); $('#shift-target').val('320');)JS");
    save("shift-setting");
    EXPECT_TRUE(saved_popup_shown());
    EXPECT_EQ(row("shift_setting", "start_time, end_time, shift_name, shift_target"),
              (Rows{{"06:30 AM", "02:45 PM", "C", "320"}}));

    // Text that is not a number, entered on the keyboard, leaves the number field empty.
    click("#shift-target");
    EXPECT_EQ(page->eval("return [$('#keyboard').hasClass('open'), $('#key_h1').text(), $('#key_input').val()];"),
              json({true, "Shift Target", "320"}));
    page->eval("$('#key_input').val('abc'); $('#exitButton').click();");
    EXPECT_EQ(page->eval("return $('#shift-target').val();"), "");
    // The emptied target fails the shift check, so the stored target stays '320'.
    save("shift-setting");
    EXPECT_EQ(page->dialogs(), std::vector<std::string>{"Please fill all shift settings, including Start and End Time."});
    EXPECT_EQ(row("shift_setting", "shift_target"), (Rows{{"320"}}));
}

TEST_F(SettingPage, CycleSaveSendsTheFlagAndTrimmedPinsWithoutACheck) {
    open();
    // The pins are trimmed before they are stored, and the checked box is stored as 'true'.
    page->eval("$('#cycleCheckbox').prop('checked', true); $('#cycle-pin').val(' 17 '); $('#rejectionCheckbox').val('25  ');");
    save("cycle-setting");
    EXPECT_TRUE(saved_popup_shown());
    EXPECT_EQ(row("cycle_setting", "cycle, cycle_pin, rejection"), (Rows{{"true", "17", "25"}}));

    // The cycle save runs no check: an unchecked box and empty pins are stored as 'false', '' and
    // ''.
    page->eval("$('#cycleCheckbox').prop('checked', false); $('#cycle-pin').val(''); $('#rejectionCheckbox').val('');");
    save("cycle-setting");
    ASSERT_TRUE(page->wait_for("$('.success-message').length === 2"));
    EXPECT_EQ(row("cycle_setting", "cycle, cycle_pin, rejection"), (Rows{{"false", "", ""}}));
}

TEST_F(SettingPage, SavedPopupFadesAfterOneSecondAndLeavesHalfASecondLater) {
    open();
    page->eval("$('#cycleCheckbox').prop('checked', true);");
    save("cycle-setting");
    // The popup first carries the show class, then loses it while staying in the page, and is
    // finally removed. Each stage gets up to 2 s.
    ASSERT_TRUE(page->wait_for("$('.success-message.show').length === 1", 2s));
    EXPECT_TRUE(page->wait_for("$('.success-message').length === 1 && $('.success-message.show').length === 0", 2s));
    EXPECT_TRUE(page->wait_for("$('.success-message').length === 0", 2s));
}

TEST_F(SettingPage, LoadFailuresAreSilent) {
    for (const char* table : {"port_setting", "rejection_setting", "printer_setting", "shift_setting", "cycle_setting"})
        test_db::run(std::string("DELETE FROM ") + table);  // every get command now fails
    page->open("setting_page.html");
    // With no filled field to wait for, the page is given 500 ms to run its loads.
    page->pump(500ms);
    json shown = page->eval(R"JS(return [$('#tavrin-port').val(), $('#print-port').val(), $('#print-size').val(),
                                        $('#print-type').val(), $('#start-time').val(), $('#shift-name').val(),
                                        $('#shift-target').val(), $('#cycleCheckbox').prop('checked'),
                                        $('#cycle-pin').val(), $('#rejectionCheckbox').val(),
                                        $('input[name="rejection-setting"]:checked').length];)JS");
    // Failed loads leave the fields empty, except the start list, which falls back to its first
    // entry "01:00 AM", and they raise no dialog.
    EXPECT_EQ(shown, json({"", "", "", "", "01:00 AM", "", "", false, "", "", 0}));
    EXPECT_TRUE(page->dialogs().empty());
}

TEST_F(SettingPage, EachSaveFailureHasItsAlertAndKeepsTheFields) {
    open();
    // Values longer than their columns (TEXT holds 64 KB): the server refuses each store.
    page->eval(R"JS(const long = 'x'.repeat(70000);
                    $('#tavrin-port').val(long); $('#print-port').val('/dev/b');
                    $('#print-size').val(long);
                    $('#start-time').val('01:00 AM'); $('#end-time').val('01:00 PM');
                    $('#shift-name').val(long); $('#shift-target').val('1');
                    $('#cycle-pin').val(long);)JS");
    click("#save-port-settings");
    save("printer-setting");
    save("shift-setting");
    save("cycle-setting");
    // The four alerts come back in the order the saves were clicked.
    ASSERT_TRUE(wait_dialogs(4)) << page->dialogs().size();
    EXPECT_EQ(page->dialogs(), (std::vector<std::string>{"Failed to save port settings", "Failed to save printer settings",
                                                         "Failed to save shift settings.",
                                                         "Failed to save cycle or rejection settings."}));
    // A failed store keeps the 70000-character values in their fields and shows no saved popup.
    EXPECT_EQ(page->eval("return [$('#tavrin-port').val().length, $('#shift-name').val().length, $('.success-message').length];"),
              json({70000, 70000, 0}));
    EXPECT_EQ(row("port_setting", "tavrin_port"), (Rows{{"/dev/ttyUSB0"}}));
}

// A save by an Admin lands with one row of the audit trail naming that Admin, with the section's
// row before and after.
TEST_F(SettingPage, ASaveByAnAdminIsRecordedInTheAuditTrailUnderTheirName) {
    // This replaces the user recorded in SetUp, and the audit row names 'ann', the user in
    // user_logged when the save is made.
    test_db::run("UPDATE user_logged SET username = 'ann', role = 'Admin'");
    open();
    page->eval("$('#cycleCheckbox').prop('checked', true); $('#cycle-pin').val('17'); $('#rejectionCheckbox').val('25');");
    save("cycle-setting");
    EXPECT_TRUE(saved_popup_shown());
    // Matching 'store_%' keeps only the store commands. The before row shows the reset cycle
    // values, and the after row shows the saved ones.
    EXPECT_EQ(test_db::rows("SELECT made_by, command, before_rows, after_rows FROM audit_trail WHERE command LIKE 'store_%'"),
              (Rows{{"ann", "store_cycle_setting", R"([{"cycle":"false","cycle_pin":"1","rejection":"2"}])",
                     R"([{"cycle":"true","cycle_pin":"17","rejection":"25"}])"}}));
}
