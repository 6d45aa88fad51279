// On-screen keyboard shared by every page that takes text on the touch screen.
//
// Use on a page (jquerylib.js loaded as a plain script first):
//   <div id="keyboard"></div>                     plain entry field (settings, part form)
//   <div id="keyboard" data-entry="masked"></div> masked entry field with the placeholder
//                                                 "Enter Password" (login, user form, run page)
//   import { keyboard } from "../shared/keyboard.js";   in the page's module
// This module builds the whole panel inside that element, so its markup lives only here.
// A page field edited through the keyboard carries the class `textbox` and calls
// `handleClick(this, "<its keyboard title>")` on tap (an inline handler: the one function this
// module puts on `window`); the tap then opens the panel for it.
//
// What a page module may use, on the export `keyboard`:
//   open(field, title, masked)  open the panel for `field` (or null: no field receives the text),
//                               with the entry field holding the field's value (empty for null)
//   hide()                      close the panel, empty the entry field, forget the field
//   isOpen()                    whether the panel is shown
//   onOk(fn)                    fn(text, field) after OK has closed the panel; `text` is the entry
//                               text as typed (before OK emptied the entry field)
//   onExit(fn)                  fn() after the Exit key has closed the panel
//   unfocusedSymbol             the hardware-key hook: function(symbol) that receives a printable
//                               hardware key while the entry field lacks focus. By default the
//                               symbol is dropped; the run page's run_keyboard.js points it at
//                               its scan field. It is the only thing that variant changes: all keys
//                               are bound here, once, so a key press types its symbol exactly once
//                               with or without that variant.
//
// Hardware keys are read by a keydown listener on `window`, which runs after the listeners of the
// page's own elements and of `document`: a page check bound there (the run page's label scan check)
// sees the key before its symbol is appended.
export const keyboard = (function () {
  const DEFAULT_TITLE = "Enter the Value";
  const MASKED_PLACEHOLDER = "Enter Password";
  const LETTER_ROW = ["q", "w", "e", "r", "t", "y", "u", "i", "o", "p"];
  const DIGIT_ROW = ["1", "2", "3", "4", "5", "6", "7", "8", "9", "0"];
  const HOLD_DELAY_MS = 500;
  const HOLD_REPEAT_MS = 100;

  // Per-page state; a page load starts afresh.
  let capsOn = false;
  let numbersShown = false;
  let savedRowOne = "";
  let activeField = null;
  let deleteHoldTimer = null;
  let deleteRepeatTimer = null;
  const okListeners = [];
  const exitListeners = [];

  function symbolKey(symbol, rowOneClass) {
    const cls = rowOneClass ? ' class="keyBtn"' : "";
    return '<button type="button" id="keyBtn"' + cls + ' data-key="' + symbol + '">' + symbol + "</button>";
  }

  function keyRow(symbols, rowOneClass) {
    return symbols.map((s) => symbolKey(s, rowOneClass)).join("");
  }

  function panelMarkup() {
    return (
      '<h1 id="key_h1">' + DEFAULT_TITLE + "</h1>" +
      '<input id="key_input" type="text" autocomplete="off" spellcheck="false">' +
      '<div id="rowone" class="key-row">' + keyRow(LETTER_ROW, true) + "</div>" +
      '<div id="rowtwo" class="key-row">' + keyRow(["a", "s", "d", "f", "g", "h", "j", "k", "l", "_"]) + "</div>" +
      '<div id="rowthree" class="key-row">' +
        '<button type="button" id="numberBtn" class="wide-key">123</button>' +
        keyRow(["z", "x", "c", "v", "b", "n", "m", "-"]) +
        '<button type="button" id="deleteBtn" class="wide-key" aria-label="Delete">' +
          '<img src="assets/key-delete.svg" alt="" draggable="false"></button>' +
      "</div>" +
      '<div id="rowfour" class="key-row">' +
        '<button type="button" id="exitKeyBtn" class="wide-key" aria-label="Exit">' +
          '<img src="assets/key-exit.svg" alt="" draggable="false"></button>' +
        keyRow(["/", ","]) +
        '<button type="button" id="spaceBtn" aria-label="Space">\u2B0C</button>' +
        '<button type="button" id="capsLockBtn" class="wide-key">Caps</button>' +
        '<button type="button" id="exitButton" class="wide-key">OK</button>' +
      "</div>"
    );
  }

  function panel() {
    return document.getElementById("keyboard");
  }

  function entry() {
    return document.getElementById("key_input");
  }

  function setMasked(masked) {
    entry().type = masked ? "password" : "text";
  }

  function append(text) {
    entry().value += text;
  }

  function withCaps(symbol) {
    return capsOn ? symbol.toUpperCase() : symbol;
  }

  // Removes the last symbol (a whole character, not half of a surrogate pair).
  function removeLastSymbol() {
    const symbols = Array.from(entry().value);
    symbols.pop();
    entry().value = symbols.join("");
  }

  function labelSymbolKeys() {
    $(panel()).find('[id="keyBtn"]').each(function () {
      this.textContent = withCaps(this.dataset.key);
    });
  }

  function show() {
    panel().classList.add("open");
  }

  // --- keys -----------------------------------------------------------------

  function typeSymbol() {
    append(withCaps(this.dataset.key));
  }

  function toggleCaps() {
    capsOn = !capsOn;
    document.getElementById("capsLockBtn").classList.toggle("caps-on", capsOn);
    labelSymbolKeys();
  }

  function toggleNumbers() {
    const rowOne = document.getElementById("rowone");
    const button = document.getElementById("numberBtn");
    if (numbersShown) {
      rowOne.innerHTML = savedRowOne;
      button.textContent = "123";
    } else {
      savedRowOne = rowOne.innerHTML;
      rowOne.innerHTML = keyRow(DIGIT_ROW, true);
      button.textContent = "abc";
    }
    numbersShown = !numbersShown;
    labelSymbolKeys();
  }

  function startDeleteHold() {
    stopDeleteHold();
    deleteHoldTimer = setTimeout(function () {
      deleteRepeatTimer = setInterval(function () {
        removeLastSymbol();
        if (entry().value === "") {
          stopDeleteHold();
        }
      }, HOLD_REPEAT_MS);
    }, HOLD_DELAY_MS);
  }

  function stopDeleteHold() {
    clearTimeout(deleteHoldTimer);
    clearInterval(deleteRepeatTimer);
    deleteHoldTimer = null;
    deleteRepeatTimer = null;
  }

  function pressOk() {
    const text = entry().value;
    const field = activeField;
    panel().classList.remove("open");
    setMasked(false);
    if (field) {
      field.value = text;
    }
    entry().value = "";
    activeField = null;
    document.getElementById("key_h1").textContent = DEFAULT_TITLE;
    okListeners.forEach((fn) => fn(text, field));
  }

  function exitKeyboard() {
    hide();
    exitListeners.forEach((fn) => fn());
  }

  function hide() {
    stopDeleteHold();
    panel().classList.remove("open");
    entry().value = "";
    activeField = null;
  }

  // --- hardware keys ----------------------------------------------------------

  // A key press that produces one printable symbol: not Enter, Backspace, arrows or a shortcut.
  function printableSymbol(event) {
    if (event.isComposing || Array.from(event.key).length !== 1) {
      return null;
    }
    const shortcut = (event.ctrlKey || event.metaKey || event.altKey) && !event.getModifierState("AltGraph");
    return shortcut ? null : event.key;
  }

  function takeHardwareKey(event) {
    const symbol = printableSymbol(event);
    if (symbol === null) {
      return;
    }
    event.preventDefault();
    if (document.activeElement === entry()) {
      append(withCaps(symbol));
    } else {
      api.unfocusedSymbol(symbol);
    }
  }

  // --- start ------------------------------------------------------------------

  function build() {
    const root = panel();
    if (!root) {
      return false;
    }
    root.innerHTML = panelMarkup();
    if (root.dataset.entry === "masked") {
      setMasked(true);
      entry().placeholder = MASKED_PLACEHOLDER;
    }

    const $root = $(root);
    $root.on("click", '[id="keyBtn"]', typeSymbol);
    $root.on("click", "#capsLockBtn", toggleCaps);
    $root.on("click", "#numberBtn", toggleNumbers);
    $root.on("click", "#spaceBtn", () => append(" "));
    $root.on("click", "#deleteBtn", removeLastSymbol);
    // Plain listeners: jQuery would turn pointerleave into pointerout handling.
    const deleteKey = document.getElementById("deleteBtn");
    deleteKey.addEventListener("pointerdown", startDeleteHold);
    for (const end of ["pointerup", "pointerleave", "pointercancel"]) {
      deleteKey.addEventListener(end, stopDeleteHold);
    }
    $root.on("click", "#exitKeyBtn", exitKeyboard);
    $root.on("click", "#exitButton", pressOk);
    $root.on("click", function () {
      dragElement(this);
    });

    // Runs after the field's own handleClick (an inline handler, bound earlier).
    $(document).on("click", ".textbox", function () {
      activeField = this;
      entry().value = this.value;
      show();
    });
    window.addEventListener("keydown", takeHardwareKey);
    return true;
  }

  const api = {
    open: function (field, title, masked) {
      activeField = field || null;
      entry().value = field ? field.value : "";
      document.getElementById("key_h1").textContent = title || DEFAULT_TITLE;
      setMasked(Boolean(masked));
      show();
    },
    hide: hide,
    isOpen: function () {
      return panel().classList.contains("open");
    },
    onOk: function (fn) {
      okListeners.push(fn);
    },
    onExit: function (fn) {
      exitListeners.push(fn);
    },
    unfocusedSymbol: function () {
      // Dropped: on these pages a hardware key reaches no field but the keyboard's own.
    },
  };
  // Called by a `textbox` field on tap, before the panel opens for it.
  window.handleClick = function (field, title) {
    entry().value = field.value;
    document.getElementById("key_h1").textContent = title;
    setMasked(field.type === "password");
  };

  // Runs on every click on the panel. From the first one on, a press anywhere on the panel starts
  // a drag and keeps the input focus where it was; the panel follows the pointer until release.
  function dragElement(element) {
    let lastX = 0;
    let lastY = 0;

    function moveBy(dx, dy) {
      element.style.top = element.offsetTop + dy + "px";
      element.style.left = element.offsetLeft + dx + "px";
    }

    function follow(move) {
      move.preventDefault();
      moveBy(move.clientX - lastX, move.clientY - lastY);
      lastX = move.clientX;
      lastY = move.clientY;
    }

    function release() {
      document.removeEventListener("mousemove", follow);
      document.removeEventListener("mouseup", release);
    }

    element.onmousedown = function (event) {
      event.preventDefault();
      lastX = event.clientX;
      lastY = event.clientY;
      document.addEventListener("mousemove", follow);
      document.addEventListener("mouseup", release);
    };

    // A finger on the touch screen drags the same way.
    element.ontouchstart = function (event) {
      lastX = event.touches[0].clientX;
      lastY = event.touches[0].clientY;
    };
    element.ontouchmove = function (event) {
      event.preventDefault();
      const touch = event.touches[0];
      moveBy(touch.clientX - lastX, touch.clientY - lastY);
      lastX = touch.clientX;
      lastY = touch.clientY;
    };
  }

  if (!build()) {
    document.addEventListener("DOMContentLoaded", build, { once: true });
  }
  return api;
})();
