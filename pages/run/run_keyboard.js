// Run page variant of the on-screen keyboard.
//
// The run page differs from the other pages in one rule only: a printable hardware key pressed
// while the keyboard's entry field lacks focus is appended to the scan field `scannedSerial`,
// as the code scanner types the label's text that way. Every key stays bound once, in
// shared/keyboard.js, so a key press types its symbol exactly once with this variant too.
import { keyboard } from "../shared/keyboard.js";

keyboard.unfocusedSymbol = function (symbol) {
  const scanField = document.getElementById("scannedSerial");
  if (scanField) {
    scanField.value += symbol;
  }
};
