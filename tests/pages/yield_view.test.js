// The yield view without the DOM: the yield's arithmetic and rounding, the days each view asks for
// (with the filters' own dates), and summarize_yield's rows as chart series whose bars add up to
// the rows they came from.
import test from "node:test";
import assert from "node:assert/strict";
import { YieldView } from "../../pages/report/yield_view.js";

const sum = (groups) => groups.reduce((t, g) => ({ count: t.count + g.count, pass: t.pass + g.pass, fail: t.fail + g.fail }),
  { count: 0, pass: 0, fail: 0 });
const figures = ({ count, pass, fail }) => ({ count, pass, fail });

test("first-pass yield: passes over passes and fails, one decimal, never 100 % with a fail or 0 % with a pass", () => {
  const cases = [
    // pass, fail, shown
    [38, 2, 95],
    [2, 1, 66.7],
    [1, 2, 33.3],
    [0, 0, null],
    [5, 0, 100],
    [0, 4, 0],
    [9999, 1, 99.9],  // 99.99 would round to 100
    [1, 9999, 0.1],   // 0.01 would round to 0
    [1, 7, 12.5],     // a half rounds up
  ];
  for (const [pass, fail, shown] of cases) {
    assert.equal(YieldView.shownYield(pass, fail), shown, `${pass} PASS, ${fail} FAIL`);
  }
  assert.equal(YieldView.yieldText(0, 0), "–");
  assert.equal(YieldView.countsText({ count: 41, pass: 38, fail: 2 }), "41 reports · 38 PASS · 2 FAIL · yield 95.0 %");
  assert.equal(YieldView.countsText({ count: 1234, pass: 1234, fail: 0 }), "1,234 reports · 1,234 PASS · 0 FAIL · yield 100.0 %");
});

test("days: weeks run Monday to Sunday, across a month and a year's end; the filters' dates narrow what is asked", () => {
  assert.deepEqual(YieldView.weekOf("2026-12-14"), { first: "2026-12-14", last: "2026-12-20" });  // a Monday
  assert.deepEqual(YieldView.weekOf("2026-12-20"), { first: "2026-12-14", last: "2026-12-20" });  // its Sunday
  assert.deepEqual(YieldView.weekOf("2027-01-01"), { first: "2026-12-28", last: "2027-01-03" });
  assert.equal(YieldView.addDays("2028-02-28", 1), "2028-02-29");
  assert.equal(YieldView.addDays("2026-03-01", -1), "2026-02-28");

  const cases = [
    // view, filters, day, asked
    ["hours", {}, "2026-12-16", { from: "2026-12-16", to: "2026-12-16" }],
    ["hours", { from: "2026-12-17", partNo: "P1" }, "2026-12-16", null],
    // the week's last night shift ends on the Monday after it
    ["shifts", { opName: "ada" }, "2026-12-16", { opName: "ada", from: "2026-12-14", to: "2026-12-21" }],
    ["shifts", { from: "2026-12-15", to: "2026-12-18" }, "2026-12-16", { from: "2026-12-15", to: "2026-12-18" }],
    ["parts", { from: "2026-01-01", result: "FAIL" }, "2026-12-16", { from: "2026-01-01", result: "FAIL" }],
  ];
  for (const [view, filter, day, asked] of cases) {
    assert.deepEqual(YieldView.askedFilter(view, filter, day), asked, `${view} ${JSON.stringify(filter)}`);
  }
  assert.equal(YieldView.startDay({ from: "2026-05-01", to: "2026-05-31" }, "2026-12-16"), "2026-05-31");
  assert.equal(YieldView.startDay({ from: "2026-05-01" }, "2026-12-16"), "2026-05-01");
  assert.equal(YieldView.startDay({}, "2026-12-16"), "2026-12-16");
});

test("hours: one bar an hour of the day asked, empty hours included, unread times last; other days left out", () => {
  const rows = [
    { date: "2026-12-13", hour: 23, count: 9, pass: 9, fail: 0 },
    { date: "2026-12-14", hour: null, count: 2, pass: 1, fail: 0 },
    { date: "2026-12-14", hour: 0, count: 3, pass: 2, fail: 1 },
    { date: "2026-12-14", hour: 14, count: 40, pass: 38, fail: 2 },
    { date: "2026-12-14", hour: 23, count: 1, pass: 0, fail: 1 },
  ];
  const series = YieldView.hourSeries(rows, "2026-12-14");
  assert.equal(series.groups.length, 25);
  assert.deepEqual(series.groups.map((g) => g.label).slice(0, 3), ["00", "01", "02"]);
  assert.deepEqual(figures(series.groups[14]), { count: 40, pass: 38, fail: 2 });
  assert.equal(series.groups[14].yield, 95);
  assert.equal(series.groups[14].title, "2026-12-14 14:00–15:00");
  assert.equal(series.groups[1].yield, null);
  assert.equal(series.groups[24].label, "?");
  assert.deepEqual(figures(series.totals), { count: 46, pass: 41, fail: 4 });
  assert.deepEqual(figures(series.totals), sum(series.groups));
  assert.equal(series.title, "2026-12-14, Mon");

  const noneUnread = YieldView.hourSeries(rows.filter((r) => r.hour !== null), "2026-12-14");
  assert.equal(noneUnread.groups.length, 24);
});

test("shifts: each day of the week A, B, C (and any other shift after them), the day's name under its first", () => {
  const rows = [
    { date: "2026-12-13", shift: "C", count: 5, pass: 5, fail: 0 },   // the Sunday before: not this week
    { date: "2026-12-14", shift: "A", count: 10, pass: 9, fail: 1 },
    { date: "2026-12-14", shift: "C", count: 4, pass: 4, fail: 0 },
    { date: "2026-12-16", shift: "X", count: 2, pass: 1, fail: 1 },
    { date: "2026-12-20", shift: "C", count: 3, pass: 2, fail: 1 },   // Sunday night, into Monday
    { date: "2026-12-21", shift: "A", count: 7, pass: 7, fail: 0 },   // the Monday after: asked for, not shown
  ];
  const series = YieldView.shiftSeries(rows, "2026-12-16");
  assert.equal(series.groups.length, 7 * 3 + 1);
  assert.deepEqual(series.groups.slice(0, 3).map((g) => g.label), [["A", "Mon 14"], ["B"], ["C"]]);
  assert.deepEqual(series.groups.slice(6, 10).map((g) => g.key), ["2026-12-16 A", "2026-12-16 B", "2026-12-16 C", "2026-12-16 X"]);
  assert.deepEqual(figures(series.groups[0]), { count: 10, pass: 9, fail: 1 });
  assert.deepEqual(figures(series.groups[series.groups.length - 1]), { count: 3, pass: 2, fail: 1 });
  assert.deepEqual(figures(series.totals), { count: 19, pass: 16, fail: 3 });
  assert.equal(series.title, "Week 2026-12-14 – 2026-12-20");
});

test("parts: the busiest first; past the most bars the rest share one, and every report is still counted", () => {
  const rows = Array.from({ length: 15 }, (_, i) => ({ part_no: `P${String(i).padStart(2, "0")}`, count: 10 + i, pass: 10 + i - (i % 3), fail: i % 3 }));
  const few = YieldView.partSeries(rows.slice(0, 3));
  assert.deepEqual(few.groups.map((g) => g.label), ["P02", "P01", "P00"]);

  const many = YieldView.partSeries(rows);
  assert.equal(many.groups.length, YieldView.MOST_PARTS);
  assert.equal(many.groups[0].label, "P14");
  assert.equal(many.groups[many.groups.length - 1].label, "4 more");
  assert.deepEqual(figures(many.totals), sum(rows));
  assert.deepEqual(figures(many.groups[many.groups.length - 1]), sum(rows.slice(0, 4)));

  // Equal counts keep the parts' order; a bad count reads as none.
  const tied = YieldView.partSeries([{ part_no: "B", count: 1, pass: 1, fail: 0 }, { part_no: "A", count: 1, pass: 1, fail: 0 },
    { part_no: "C", count: "x", pass: -1, fail: 0 }]);
  assert.deepEqual(tied.groups.map((g) => [g.label, g.count]), [["A", 1], ["B", 1], ["C", 0]]);
});

test("shift totals (the plant report): A, B, C in order over any days, then other shifts", () => {
  const series = YieldView.shiftTotals([
    { date: "2026-12-14", shift: "C", count: 2, pass: 2, fail: 0 },
    { date: "2026-12-14", shift: "Z", count: 1, pass: 0, fail: 1 },
    { date: "2026-12-14", shift: "A", count: 3, pass: 2, fail: 1 },
    { date: "2026-12-15", shift: "A", count: 5, pass: 5, fail: 0 },
  ]);
  assert.deepEqual(series.groups.map((g) => [g.label, g.count, g.yield]), [["A", 8, 87.5], ["C", 2, 100], ["Z", 1, 0]]);
});
