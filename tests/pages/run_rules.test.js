// The run page's pure rules.
import test from "node:test";
import assert from "node:assert/strict";
import { RunRules } from "../../pages/run/run_rules.js";

test("the verdict is the first TestItem: with two digits: 10 PASS, 01 FAIL, others UNKNOWN", () => {
  const cases = [
    ["header\r\nTestItem:10\r\n", "PASS"],
    ["TestItem:01", "FAIL"],
    ["TestItem:11", "UNKNOWN"],
    ["TestItem:00", "UNKNOWN"],
    ["TestItem:100", "PASS"], // further digits are ignored
    ["TestItem:1x then TestItem:01", "FAIL"], // the first place with two digits
    ["TestItem:01 TestItem:10", "FAIL"],
    ["TestItem:1", null],
    ["TestItem: 10", null],
    ["testitem:10", null],
    ["", null],
  ];
  for (const [reply, verdict] of cases) {
    assert.equal(RunRules.verdictOf(reply), verdict, reply);
  }
  assert.equal(RunRules.logLine("TestItem:10", "PASS"), "(TestItem:10) PASS");
});

test("the shift changes at 06:00, 14:00 and 22:00", () => {
  const shifts = Array.from({ length: 24 }, (_, hour) => RunRules.shiftForHour(hour)).join("");
  //                    0         1         2
  //                    012345678901234567890123
  assert.equal(shifts, "CCCCCCAAAAAAAABBBBBBBBCC");
  assert.deepEqual([5, 6, 13, 14, 21, 22].map(RunRules.shiftForHour), ["C", "A", "A", "B", "B", "C"]);
});

test("dates: the clock's dd/mm/yyyy, the report's yyyy-mm-dd, the label's dd-mm-yyyy", () => {
  const day = new Date(2027, 0, 5, 23, 59, 59);
  assert.equal(RunRules.shownDate(day), "05/01/2027");
  assert.equal(RunRules.reportDate(day), "2027-01-05");
  assert.equal(RunRules.labelDate(day), "05-01-2027");
  // A report's stamp: its date, the clock's time of day and the shift of its hour.
  assert.deepEqual(RunRules.reportStamp(day), { date: "2027-01-05", time: day.toLocaleTimeString(), shift: "C" });
});

test("the serial text joins part number, FC, WO, the label date and the serial", () => {
  const part = { partNo: "P1", fc: "F2", wo: "W3" };
  assert.equal(RunRules.serialText(part, new Date(2026, 11, 14), "123456"), "P1F2W314-12-2026123456");
  assert.equal(RunRules.serialText(part, new Date(2027, 0, 5), "100000"), "P1F2W305-01-2027100000");
});

test("a serial is six digits from 100000 to 999999, with biased draws thrown away", () => {
  const limit = 4772 * 900000; // the last whole block of 900000 in the 32-bit range
  const draws = (...values) => () => values.shift();
  assert.equal(RunRules.randomSerial(draws(0)), "100000");
  assert.equal(RunRules.randomSerial(draws(899999)), "999999");
  assert.equal(RunRules.randomSerial(draws(limit - 1)), "999999");
  assert.equal(RunRules.randomSerial(draws(limit, 0xffffffff, 7)), "100007");
  for (let i = 0; i < 200; i += 1) {
    assert.match(RunRules.randomSerial(), /^[1-9][0-9]{5}$/);
  }
});

test("a scan matches only a generated serial text, exactly", () => {
  assert.equal(RunRules.scanMatches("", ""), false);
  assert.equal(RunRules.scanMatches("P1", ""), false);
  assert.equal(RunRules.scanMatches("p1", "P1"), false);
  assert.equal(RunRules.scanMatches("P1", "P1"), true);
});

test("the rejection settings choose the methods; neither on means the password", () => {
  assert.deepEqual(RunRules.rejectionMethods("true", "false"), { password: true, bin: false });
  assert.deepEqual(RunRules.rejectionMethods("false", "true"), { password: false, bin: true });
  assert.deepEqual(RunRules.rejectionMethods("true", "true"), { password: true, bin: true });
  assert.deepEqual(RunRules.rejectionMethods("false", "false"), { password: true, bin: false });
});

test("a cycle needs the tester's port and a chosen part", () => {
  assert.equal(RunRules.cycleCanStart("/dev/ttyUSB0", "PARTA"), true);
  assert.equal(RunRules.cycleCanStart("", "PARTA"), false);
  assert.equal(RunRules.cycleCanStart("/dev/ttyUSB0", ""), false);
  assert.equal(RunRules.cycleCanStart("/dev/ttyUSB0", "Select Part Name"), false);
});

test("a part name with a line break gives no program load line", () => {
  assert.equal(RunRules.programLoadLine("PARTA"), ":SAVE:FILELOAD PARTA\r\n");
  assert.equal(RunRules.programLoadLine("PARTD\r\n:KEY TEST"), null);
  assert.equal(RunRules.programLoadLine("A\nB"), null);
  assert.equal(RunRules.programLoadLine("A\rB"), null);
});

test("the program listing names a part by a plain substring", () => {
  assert.equal(RunRules.holdsProgram("PARTAB,PARTC", "PARTA"), true);
  assert.equal(RunRules.holdsProgram("PARTB", "PARTA"), false);
});
