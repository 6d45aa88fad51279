// The part form's Day Target reading: the whole number the text begins with, as parseInt reads
// it, kept exact.
import test from "node:test";
import assert from "node:assert/strict";
import { dayTargetNumber } from "../../pages/part_form/day_target.js";

test("the Day Target is the number the text begins with, 0 without one", () => {
  const cases = [
    ["100", 100n],
    ["  42", 42n],
    ["12abc", 12n],
    ["+7", 7n],
    ["-5", -5n],
    ["0x1F", 31n],
    ["0X10g", 16n],
    ["0x", 0n], // parseInt reads the 0
    ["007", 7n],
    ["1.9", 1n],
    ["99999999999999999999", 99999999999999999999n], // long digit runs stay exact
    ["abc", 0n],
    ["", 0n],
    ["   ", 0n],
    ["- 5", 0n],
  ];
  for (const [text, number] of cases) {
    assert.equal(dayTargetNumber(text), number, JSON.stringify(text));
    if (text !== "99999999999999999999") {
      assert.equal(Number(number), parseInt(text, undefined) || 0, "as parseInt: " + JSON.stringify(text));
    }
  }
});
