// The shared on-screen keyboard in the real window shell: opening for a field, OK and Exit,
// typing with Caps and the digit row, Delete and its hold-to-repeat, hardware keys, dragging,
// the entry field's masking per page, and the run page's variant.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_db.hpp"
#include "ui/page_suite.hpp"

using nlohmann::json;

// Each test starts on the login page over a freshly reset database, so most tests use its
// #username and #password fields unless a test opens another page itself.
class Keyboard : public PageSuite {
protected:
    void SetUp() override {
        // The reset comes before open so that the page loads against the fresh database rather
        // than one left by an earlier test.
        test_db::reset_database();
        page->open("index.html");
    }

    // Taps the keys with these data-key symbols, or the named special keys (#capsLockBtn ...).
    static void tap(const std::vector<std::string>& keys) {
        // All the taps go into one script and run in a single eval, in the order given. A key
        // starting with "#" is used as a selector for a special key; anything else is matched on
        // data-key among the symbol keys.
        std::string script;
        for (const std::string& key : keys) {
            // json(key).dump() turns the symbol into a quoted JavaScript string, so "/" or ","
            // need no escaping of their own. Example: tap({"q", "#spaceBtn"}) builds a filter
            // click for 'q' followed by $('#spaceBtn').click().
            script += key.starts_with("#") ? "$('" + key + "').click();\n"
                                           : "$('#keyboard [id=keyBtn]').filter((i, e) => e.dataset.key === " +
                                                 json(key).dump() + ").click();\n";
        }
        page->eval(script);
    }

    // Returns the entry field's text as JSON, so tests compare it directly with a string literal.
    static json entry() { return page->eval("return $('#key_input').val();"); }
};

// Opening copies the field's value as it is, spaces included, and sets the title from the field.
// The password field also masks the entry. OK writes the entry back and then resets the panel.
TEST_F(Keyboard, OpensWithTheFieldsValueAndOkWritesTheEntryBack) {
    json opened = page->eval(R"JS(
        const hiddenAtLoad = !$('#keyboard').is(':visible');
        $('#username').val(' ann ').click();
        return [hiddenAtLoad, $('#keyboard').is(':visible'), $('#key_input').val(), $('#key_h1').text(),
                $('#key_input').attr('type')];)JS");
    // Expected: hidden at load, shown after the click, " ann " untrimmed, title "User Name", and
    // an unmasked entry.
    EXPECT_EQ(opened, json::array({true, true, " ann ", "User Name", "text"}));

    page->eval("$('#exitButton').click();");  // OK without changes: the same value, untrimmed
    json closed = page->eval(R"JS(
        return [$('#username').val(), $('#keyboard').is(':visible'), $('#key_input').val(), $('#key_h1').text()];)JS");
    // After OK the entry is emptied and the title goes back to "Enter the Value", so the next
    // opening shows nothing left over.
    EXPECT_EQ(closed, json::array({" ann ", false, "", "Enter the Value"}));

    page->eval("$('#password').val('old').click();");
    EXPECT_EQ(page->eval("return [$('#key_h1').text(), $('#key_input').attr('type')];"), json::array({"Password", "password"}));
    // Typing appends to the field's current value: "old" followed by n, e, w gives "oldnew".
    tap({"n", "e", "w"});
    page->eval("$('#exitButton').click();");
    // Once the panel closes, the entry's type returns to text.
    EXPECT_EQ(page->eval("return [$('#password').val(), $('#key_input').attr('type')];"), json::array({"oldnew", "text"}));
}

TEST_F(Keyboard, ExitLeavesTheFieldAsItWas) {
    // Exit throws the typing away: "kept" plus x, y and a space shows "keptxy " in the entry, but
    // the field keeps "kept".
    page->eval("$('#username').val('kept').click();");
    tap({"x", "y", "#spaceBtn"});
    EXPECT_EQ(entry(), "keptxy ");
    page->eval("$('#exitKeyBtn').click();");
    EXPECT_EQ(page->eval("return [$('#username').val(), $('#keyboard').is(':visible'), $('#key_input').val()];"),
              json::array({"kept", false, ""}));

    // A second round shows that reopening starts again from the field's value, not from the
    // discarded entry.
    page->eval("$('#username').click();");
    tap({"z"});
    page->eval("$('#exitKeyBtn').click();");  // the Exit icon key
    EXPECT_EQ(page->eval("return [$('#username').val(), $('#keyboard').is(':visible')];"), json::array({"kept", false}));
}

TEST_F(Keyboard, HasFourRowsWithTheSymbolKeysMarked) {
    json rows = page->eval(R"JS(
        const labels = (sel) => $(sel).children().map((i, e) => e.id === 'keyBtn' ? e.textContent : '#' + e.id).get();
        return [labels('#rowone'), labels('#rowtwo'), labels('#rowthree'), labels('#rowfour'),
                $('#keyboard [id=keyBtn]').length, $('#keyboard .keyBtn').length, $('#rowone .keyBtn').length,
                $('#spaceBtn').text(), $('#numberBtn').text(), $('#capsLockBtn').text(), $('#exitButton').text()];)JS");
    EXPECT_EQ(rows[0], json::parse(R"(["q","w","e","r","t","y","u","i","o","p"])"));
    EXPECT_EQ(rows[1], json::parse(R"(["a","s","d","f","g","h","j","k","l","_"])"));
    EXPECT_EQ(rows[2], json::parse(R"(["#numberBtn","z","x","c","v","b","n","m","-","#deleteBtn"])"));
    EXPECT_EQ(rows[3], json::parse(R"(["#exitKeyBtn","/",",","#spaceBtn","#capsLockBtn","#exitButton"])"));
    // The 30 symbol keys are 10 in each of the first two rows, 8 in the third and 2 in the fourth.
    // The 10 with class keyBtn are all in row one.
    EXPECT_EQ(rows[4], 30);
    EXPECT_EQ(rows[5], 10);
    EXPECT_EQ(rows[6], 10);
    EXPECT_EQ(rows[7], "\u2B0C");
    EXPECT_EQ(rows[8], "123");
    EXPECT_EQ(rows[9], "Caps");
    EXPECT_EQ(rows[10], "OK");
}

// Each tap types exactly one symbol. Caps changes letters only, and switching between letters and
// digits keeps the Caps state.
TEST_F(Keyboard, CapsAndTheDigitRowTypeEachSymbolOnce) {
    page->eval("$('#username').click();");
    tap({"q", "_", "#capsLockBtn", "w", "-", "/", ","});
    // Caps is turned on before w, so only w comes out in upper case; _, -, / and , are typed
    // unchanged.
    EXPECT_EQ(entry(), "q_W-/,");
    // While Caps is on, its key's computed colour is rgb(0, 0, 255) and the labels of the first
    // two rows are in upper case.
    EXPECT_EQ(page->eval("return [getComputedStyle($('#capsLockBtn')[0]).color, $('#rowone').text(), $('#rowtwo').text()];"),
              json::array({"rgb(0, 0, 255)", "QWERTYUIOP", "ASDFGHJKL_"}));

    // Digits are not changed by Caps; "abc" brings the letters back, labelled by Caps.
    tap({"#numberBtn"});
    // The 123 key replaces row one's labels with digits and relabels itself "abc"; the row still
    // has ten keys.
    EXPECT_EQ(page->eval("return [$('#rowone').text(), $('#numberBtn').text(), $('#rowone .keyBtn').length];"),
              json::array({"1234567890", "abc", 10}));
    tap({"1", "0"});
    tap({"#numberBtn"});
    EXPECT_EQ(page->eval("return [$('#rowone').text(), $('#numberBtn').text()];"), json::array({"QWERTYUIOP", "123"}));
    tap({"e", "#capsLockBtn", "r", "#spaceBtn", "t"});
    // Trace: "q_W-/," + "10" + "E" (Caps still on) + "r" (Caps now off) + " " + "t" = "q_W-/,10Er
    // t".
    EXPECT_EQ(entry(), "q_W-/,10Er t");
    EXPECT_EQ(page->eval("return [getComputedStyle($('#capsLockBtn')[0]).color === 'rgb(0, 0, 255)', $('#rowone').text()];"),
              json::array({false, "qwertyuiop"}));

    // Caps switched off while the digits show: the letters come back in lower case.
    tap({"#capsLockBtn", "#numberBtn", "#capsLockBtn", "#numberBtn"});
    // Caps on, digits shown, Caps off, letters shown: row one comes back in lower case.
    EXPECT_EQ(page->eval("return $('#rowone').text();"), "qwertyuiop");

    tap({"#deleteBtn", "#deleteBtn"});
    // Two Deletes remove the last two symbols, " t", from "q_W-/,10Er t".
    EXPECT_EQ(entry(), "q_W-/,10Er");
}

TEST_F(Keyboard, HoldingDeleteRemovesOneSymbolEvery100MsAfterHalfASecond) {
    // Records (time since press, entry length) at each change while Delete is held.
    json changes = page->eval(R"JS(
        $('#username').click();
        const input = $('#key_input')[0], key = $('#deleteBtn')[0];
        input.value = 'abcdef';
        const start = performance.now(), seen = [];
        let last = 6;
        key.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
        await new Promise((done) => {
            const watch = setInterval(() => {
                if (input.value.length !== last) { last = input.value.length; seen.push([performance.now() - start, last]); }
                if (performance.now() - start > 2500) { clearInterval(watch); done(); }
            }, 5);
        });
        key.dispatchEvent(new PointerEvent('pointerup', { bubbles: true }));
        return seen;)JS");
    // "abcdef" has six symbols, so a repeat that empties the entry within the 2.5 s watch records
    // exactly six changes.
    ASSERT_EQ(changes.size(), 6u) << changes.dump();
    // The first removal comes about 500 ms after the press. The window from 590 to 900 ms allows
    // for timer lateness and the 5 ms polling.
    EXPECT_GE(changes[0][0].get<double>(), 590);
    EXPECT_LT(changes[0][0].get<double>(), 900);
    // The sixth removal comes five 100 ms steps after the first, about 1100 ms. The upper bound of
    // 1800 leaves slack for a slow timer.
    EXPECT_GE(changes[5][0].get<double>(), 1090);
    EXPECT_LT(changes[5][0].get<double>(), 1800);
    EXPECT_EQ(changes[5][1], 0);
}

TEST_F(Keyboard, ReleasingOrLeavingDeleteStopsTheRepeatAndTheClickRemovesOneMore) {
    // Either end event stops the hold. Its name is spliced into the script between the two raw
    // strings.
    for (const std::string end : {"pointerup", "pointerleave"}) {
        SCOPED_TRACE(end);
        json lengths = page->eval(R"JS(
            $('#username').click();
            const input = $('#key_input')[0], key = $('#deleteBtn')[0];
            const pause = (ms) => new Promise((r) => setTimeout(r, ms));
            input.value = 'abcdefghij';
            key.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
            await pause(250);
            const beforeRepeat = input.value.length;
            await pause(500);
            key.dispatchEvent(new PointerEvent(')JS" + end + R"JS(', { bubbles: true }));
            const atRelease = input.value.length;
            await pause(400);
            const afterRelease = input.value.length;
            key.click();
            return [beforeRepeat, atRelease, afterRelease, input.value.length];)JS");
        // At 250 ms the repeat has not started yet, so all ten symbols remain.
        EXPECT_EQ(lengths[0], 10);
        // By 750 ms, past the half-second start, the repeat has removed at least one symbol.
        EXPECT_LT(lengths[1].get<int>(), 10);
        // Once the end event has fired, nothing more is removed during the 400 ms pause.
        EXPECT_EQ(lengths[2], lengths[1]);
        // The click that follows a hold removes exactly one more symbol.
        EXPECT_EQ(lengths[3].get<int>(), lengths[2].get<int>() - 1);
        // Closes the panel so that the next round reopens it from #username with a fresh entry.
        page->eval("$('#exitKeyBtn').click();");
    }

    // On an empty entry field, a hold and its click change nothing.
    json empty = page->eval(R"JS(
        $('#username').val('').click();
        const key = $('#deleteBtn')[0];
        key.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
        await new Promise((r) => setTimeout(r, 800));
        key.dispatchEvent(new PointerEvent('pointerup', { bubbles: true }));
        key.click();
        return $('#key_input').val();)JS");
    // An 800 ms hold, past the repeat's start, and a click on an empty entry leave it empty.
    EXPECT_EQ(empty, "");
}

TEST_F(Keyboard, HardwareKeysReachOnlyTheFocusedEntryField) {
    // Each press: [key, default prevented]; then the entry text and the page field.
    json focused = page->eval(R"JS(
        $('#username').val('u').click();
        const input = $('#key_input')[0];
        input.focus();
        const press = (key, extra) => {
            const e = new KeyboardEvent('keydown', Object.assign({ key, bubbles: true, cancelable: true }, extra || {}));
            input.dispatchEvent(e);
            return e.defaultPrevented;
        };
        const taken = [press('a'), press(' '), press('7')];
        $('#capsLockBtn').click();
        input.focus();
        taken.push(press('b'));
        const notTaken = [press('Enter'), press('Backspace'), press('ArrowLeft'), press('Shift'), press('c', { ctrlKey: true })];
        return [taken, notTaken, input.value];)JS");
    // a, space, 7 and b are taken (default prevented) and typed; b comes out as "B" because Caps
    // was turned on. Enter, Backspace, ArrowLeft, Shift and Ctrl+C are left alone, so the result
    // is "u" + "a 7B".
    EXPECT_EQ(focused, json::parse(R"([[true,true,true,true],[false,false,false,false,false],"ua 7B"])"));

    // Without the entry field's focus a printable key is taken and dropped: no field changes.
    json unfocused = page->eval(R"JS(
        const field = $('#username')[0];
        field.focus();
        const e = new KeyboardEvent('keydown', { key: 'x', bubbles: true, cancelable: true });
        field.dispatchEvent(e);
        $('#exitButton').click();
        const hidden = new KeyboardEvent('keydown', { key: 'y', bubbles: true, cancelable: true });
        document.body.dispatchEvent(hidden);
        return [e.defaultPrevented, hidden.defaultPrevented, $('#username').val(), $('#password').val()];)JS");
    // Keys sent to #username or to the body are prevented but not typed. #username holds "ua 7B"
    // only because the OK in this script wrote back the entry left open by the previous eval.
    EXPECT_EQ(unfocused, json::array({true, true, "ua 7B", ""}));
}

TEST_F(Keyboard, DraggingIsArmedByTheFirstClickAndMovesThePanelWithThePointer) {
    json drag = page->eval(R"JS(
        $('#username').click();
        const panel = $('#keyboard')[0], title = $('#key_h1')[0];
        const mouse = (target, type, x, y) => {
            const e = new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0 });
            target.dispatchEvent(e);
            return e.defaultPrevented;
        };
        const beforeArming = mouse(title, 'mousedown', 100, 100);
        mouse(document, 'mouseup', 100, 100);
        title.click();
        const top = panel.offsetTop, left = panel.offsetLeft;
        const pressed = mouse(title, 'mousedown', 100, 100);
        mouse(document, 'mousemove', 130, 150);
        mouse(document, 'mousemove', 140, 170);
        mouse(document, 'mouseup', 140, 170);
        mouse(document, 'mousemove', 400, 400);  // after release: no effect
        return [beforeArming, pressed, panel.offsetLeft - left, panel.offsetTop - top];)JS");
    // The mousedown before the arming click is not taken (false); after it, one is (true). The
    // panel follows the pointer's net motion, 140 − 100 = 40 across and 170 − 100 = 70 down, and
    // the move after release adds nothing.
    EXPECT_EQ(drag, json::array({false, true, 40, 70}));
}

TEST_F(Keyboard, ThePanelAndItsEntryFieldPerPage) {
    struct Case {
        std::string page, type, placeholder;
    };
    // The login and register pages mask the entry and give it a placeholder; the settings page
    // shows it as plain text with none.
    for (const Case& c : std::vector<Case>{{"index.html", "password", "Enter Password"},
                                           {"user_register_page.html", "password", "Enter Password"},
                                           {"setting_page.html", "text", ""}}) {
        SCOPED_TRACE(c.page);
        page->open(c.page);
        // Adding the class 'open' shows the panel without opening it for a field, just long enough
        // to measure its box and style.
        json panel = page->eval(R"JS(
            const input = $('#key_input')[0], panel = $('#keyboard')[0];
            panel.classList.add('open');
            const r = panel.getBoundingClientRect(), s = getComputedStyle(panel);
            const shape = [input.type, input.placeholder, s.backgroundColor,
                           Math.round(100 * r.width / innerWidth), Math.round(100 * r.height / innerHeight),
                           Math.round(r.left + r.width / 2 - innerWidth / 2), Math.round(r.top + r.height / 2 - innerHeight / 2)];
            panel.classList.remove('open');
            return shape;)JS");
        // The last two numbers are the offsets of the panel's centre from the viewport's centre,
        // so 0 and 0 means it is centred. The panel covers 95% of the width and 90% of the height
        // on every page listed.
        EXPECT_EQ(panel, json::array({c.type, c.placeholder, "rgb(6, 1, 15)", 95, 90, 0, 0}));
    }
}

TEST_F(Keyboard, OnTheRunPageEachKeyTypesOnceAndHardwareKeysGoToTheScanField) {
    page->open("run_page.html");
    json typed = page->eval(R"JS(
        const { keyboard: stationKeyboard } = await import('/shared/keyboard.js');
        stationKeyboard.open(null, 'Rejection password', true);
        $('#keyboard [id=keyBtn]').filter((i, e) => e.dataset.key === 'q').click();
        $('#spaceBtn').click();
        const entry = $('#key_input').val();
        stationKeyboard.hide();
        const press = (target, key) => target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
        press(document.body, 'x');
        $('#scannedSerial')[0].focus();
        press($('#scannedSerial')[0], 'y');
        return [entry, $('#scannedSerial').val()];)JS");
    // Tapping q and space gives "q ". After hide, x pressed on the body and y pressed on the
    // focused scan field both end up in #scannedSerial.
    EXPECT_EQ(typed, json::array({"q ", "xy"}));
}

// The open keyboard is drawn above every popup a page can show over it; closed, it leaves them
// on top. Popups take no pointer, so the probe lets each one take it for the moment of the look.
TEST_F(Keyboard, TheOpenPanelIsDrawnAbovePopups) {
    // Each page is opened anew, and the four popup classes are tried in turn on each one.
    for (const std::string page_name : {"partname.html", "user_register_page.html", "setting_page.html", "run_page.html"}) {
        SCOPED_TRACE(page_name);
        page->open(page_name);
        // Whatever element is topmost at the viewport's centre is reported, either as "keyboard"
        // or by its class name. The 60000 ms lifetime keeps each popup up for the whole check.
        json on_top = page->eval(R"JS(
            const topAtCentre = () => {
                const hit = document.elementFromPoint(innerWidth / 2, innerHeight / 2);
                return hit.closest('#keyboard') ? 'keyboard' : hit.className;
            };
            const seen = [];
            const { keyboard: stationKeyboard } = await import('/shared/keyboard.js');
            const { showPopup } = await import('/shared/popups.js');
            for (const cls of ['success-message', 'error-message', 'update-message', 'delete-message']) {
                stationKeyboard.open(null, 'Title', false);
                const popup = showPopup('Saved', cls, 60000, 0);
                popup.style.pointerEvents = 'auto';
                seen.push(topAtCentre());
                stationKeyboard.hide();
                seen.push(topAtCentre());
                popup.remove();
            }
            return seen;)JS");
        // The results alternate: the keyboard while it is open, then the popup's class once it is
        // hidden.
        EXPECT_EQ(on_top, json::parse(R"(["keyboard", "success-message", "keyboard", "error-message",
                                          "keyboard", "update-message", "keyboard", "delete-message"])"));
    }
}
