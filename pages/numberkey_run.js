// Run page variant of the on-screen keyboard (load after keyboard.js).
//
// The run page differs from the other pages in one rule only: a printable hardware key pressed
// while the keyboard's entry field lacks focus is appended to the scan field `scannedSerial`,
// as the code scanner types the label's text that way. Every key stays bound once, in
// keyboard.js, so a key press types its symbol exactly once with both scripts loaded.
(function () {
  "use strict";

  const keyboard = window.stationKeyboard;
  if (!keyboard) {
    console.error("numberkey_run.js: keyboard.js must be loaded first");
    return;
  }

  keyboard.unfocusedSymbol = function (symbol) {
    const scanField = document.getElementById("scannedSerial");
    if (scanField) {
      scanField.value += symbol;
    }
  };
})();
