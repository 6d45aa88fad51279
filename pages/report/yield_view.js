// Yield at a glance without the DOM: first-pass yield, the days of the yield view (one day's hours,
// one week's shifts), the filters narrowed to them, and the rows of the `summarize_yield` command
// (or of a plant report) turned into chart series: one bar a group, each with its reports, passes,
// fails and yield, and the totals of the series.
//
// First-pass yield is passes / (passes + fails) of a group, in per cent. A report is one test
// cycle, and the stored reports do not tell a part's first test from a retest: a part that failed
// and was tested again counts again, once per cycle. Reports with another result are counted in
// the group's reports but not in its yield; a group without passes or fails has no yield (null).
//
// A module: the report page's yield panel and Node's tests import it; the plant report carries it
// as a plain script (tools/station-db).
export const YieldView = (() => {
  "use strict";

  const SHIFTS = ["A", "B", "C"];  // the run page's shifts, in the order of the day
  const MOST_PARTS = 12;  // bars of the parts' chart; the rest of the parts share one bar
  const WEEKDAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"];
  const DATE_PATTERN = /^(\d{4})-(\d{2})-(\d{2})$/;

  // ---- Yield ----------------------------------------------------------------------------------------

  // Per cent, unrounded; null without passes or fails.
  function firstPassYield(pass, fail) {
    const tested = pass + fail;
    return tested > 0 ? (100 * pass) / tested : null;
  }

  // The yield as the views show it: to one decimal, except that a group with a fail never shows
  // 100 % and one with a pass never 0 %; null without passes or fails.
  function shownYield(pass, fail) {
    const value = firstPassYield(pass, fail);
    if (value === null) return null;
    const rounded = Math.round(value * 10) / 10;
    if (fail > 0 && rounded >= 100) return 99.9;
    if (pass > 0 && rounded <= 0) return 0.1;
    return rounded;
  }

  function yieldText(pass, fail) {
    const value = shownYield(pass, fail);
    return value === null ? "–" : value.toFixed(1) + " %";
  }

  function number(n) {
    return Number(n).toLocaleString("en-GB");
  }

  // "40 reports · 38 PASS · 2 FAIL · yield 95.0 %"
  function countsText({ count, pass, fail }) {
    return `${number(count)} report${count === 1 ? "" : "s"} · ${number(pass)} PASS · ${number(fail)} FAIL · ` +
      `yield ${yieldText(pass, fail)}`;
  }

  // ---- Days -----------------------------------------------------------------------------------------

  function isDate(text) {
    const found = DATE_PATTERN.exec(String(text));
    if (!found) return false;
    const day = new Date(Date.UTC(+found[1], +found[2] - 1, +found[3]));
    return day.getUTCMonth() === +found[2] - 1 && day.getUTCDate() === +found[3];
  }

  function asDay(date) {
    return date.toISOString().slice(0, 10);
  }

  // The day `count` days after `date` (yyyy-mm-dd; before it when negative).
  function addDays(date, count) {
    const [year, month, day] = date.split("-").map(Number);
    return asDay(new Date(Date.UTC(year, month - 1, day + count)));
  }

  function weekday(date) {
    const [year, month, day] = date.split("-").map(Number);
    return (new Date(Date.UTC(year, month - 1, day)).getUTCDay() + 6) % 7;  // Monday 0
  }

  // The week (Monday to Sunday) that holds `date`: {first, last}.
  function weekOf(date) {
    const first = addDays(date, -weekday(date));
    return { first, last: addDays(first, 6) };
  }

  // The day the view first shows for these filters: their last day, else their first, else today.
  function startDay(filter, today) {
    if (filter.to && isDate(filter.to)) return filter.to;
    if (filter.from && isDate(filter.from)) return filter.from;
    return today;
  }

  // The filters with their dates narrowed to [first, last]; null when they select no day there.
  function narrowed(filter, first, last) {
    const from = filter.from && filter.from > first ? filter.from : first;
    const to = filter.to && filter.to < last ? filter.to : last;
    return from > to ? null : { ...filter, from, to };
  }

  // The views: each one's grouping (the `by` of summarize_yield), and the days it asks for around
  // `day`: the hours of that day; the shifts of its week, and the morning after it, where the
  // week's last night shift ends; the parts of every day the filters select (null).
  const VIEWS = {
    hours: { by: "hour", days: (day) => ({ first: day, last: day }), step: 1 },
    shifts: { by: "shift", days: (day) => { const week = weekOf(day); return { first: week.first, last: addDays(week.last, 1) }; }, step: 7 },
    parts: { by: "part", days: () => null, step: 0 },
  };

  // The filters `view` asks summarize_yield with around `day`; null when they select none of its days.
  function askedFilter(view, filter, day) {
    const days = VIEWS[view].days(day);
    return days ? narrowed(filter, days.first, days.last) : { ...filter };
  }

  // The view's series from summarize_yield's rows.
  function viewSeries(view, rows, day) {
    if (view === "hours") return hourSeries(rows, day);
    if (view === "shifts") return shiftSeries(rows, day);
    return partSeries(rows);
  }

  // ---- Series ---------------------------------------------------------------------------------------

  function counts(row) {
    const read = (value) => (Number.isSafeInteger(value) && value >= 0 ? value : 0);
    return { count: read(row.count), pass: read(row.pass), fail: read(row.fail) };
  }

  function group(key, label, title, c) {
    return { key, label, title, count: c.count, pass: c.pass, fail: c.fail, yield: shownYield(c.pass, c.fail) };
  }

  function added(a, b) {
    return { count: a.count + b.count, pass: a.pass + b.pass, fail: a.fail + b.fail };
  }

  const NONE = { count: 0, pass: 0, fail: 0 };

  function series(title, groups) {
    const totals = groups.reduce(added, NONE);
    return { title, groups, totals: { ...totals, yield: shownYield(totals.pass, totals.fail) } };
  }

  function two(n) {
    return String(n).padStart(2, "0");
  }

  // The 24 hours of `day` from the hour rows ({date, hour, count, pass, fail}), each hour a bar
  // (empty hours too, so the day reads left to right), and a last bar "?" for the reports of that
  // day whose time reads as no hour, when there are any.
  function hourSeries(rows, day) {
    const byHour = new Map();
    for (const row of rows) {
      if (row.date !== day) continue;
      const hour = Number.isInteger(row.hour) && row.hour >= 0 && row.hour < 24 ? row.hour : null;
      byHour.set(hour, added(byHour.get(hour) || NONE, counts(row)));
    }
    const groups = [];
    for (let hour = 0; hour < 24; hour += 1) {
      groups.push(group(hour, two(hour), `${day} ${two(hour)}:00–${two(hour + 1)}:00`, byHour.get(hour) || NONE));
    }
    if (byHour.has(null)) groups.push(group(null, "?", `${day}, time not read`, byHour.get(null)));
    return series(`${day}, ${WEEKDAYS[weekday(day)]}`, groups);
  }

  // The shifts of the week that holds `day`, from the shift rows ({date, shift, ...}, a night
  // shift on the day it began): each day's A, B and C in order (and any other shift the reports
  // name after them), every shift a bar; the day's name under its first shift.
  function shiftSeries(rows, day) {
    const { first, last } = weekOf(day);
    const byDay = new Map();
    for (const row of rows) {
      if (!(row.date >= first && row.date <= last)) continue;
      const shifts = byDay.get(row.date) || new Map();
      const shift = String(row.shift);
      shifts.set(shift, added(shifts.get(shift) || NONE, counts(row)));
      byDay.set(row.date, shifts);
    }
    const groups = [];
    for (let date = first; date <= last; date = addDays(date, 1)) {
      const shifts = byDay.get(date) || new Map();
      const names = SHIFTS.concat([...shifts.keys()].filter((name) => !SHIFTS.includes(name)).sort());
      names.forEach((shift, index) => {
        const label = index === 0 ? [shift, `${WEEKDAYS[weekday(date)]} ${date.slice(8)}`] : [shift];
        groups.push(group(`${date} ${shift}`, label, `${WEEKDAYS[weekday(date)]} ${date}, shift ${shift}`,
          shifts.get(shift) || NONE));
      });
    }
    return series(`Week ${first} – ${last}`, groups);
  }

  // The parts of the part rows ({part_no, ...}), the busiest first; past `most` bars, the rest of
  // the parts share the last bar.
  function partSeries(rows, most = MOST_PARTS, title = "Parts") {
    const parts = rows.map((row) => ({ part: String(row.part_no), c: counts(row) }))
      .sort((a, b) => b.c.count - a.c.count || (a.part < b.part ? -1 : a.part > b.part ? 1 : 0));
    const shown = parts.length > most ? parts.slice(0, most - 1) : parts;
    const groups = shown.map(({ part, c }) => group(part, part, `Part ${part}`, c));
    const rest = parts.slice(shown.length);
    if (rest.length > 0) {
      const c = rest.reduce((sum, { c: part }) => added(sum, part), NONE);
      groups.push(group(null, `${rest.length} more`, `${rest.length} more parts`, c));
    }
    return series(title, groups);
  }

  // The shifts of the shift rows over any days, one bar a shift (A, B, C, then any other): the plant report's.
  function shiftTotals(rows, title = "Shifts") {
    const byShift = new Map();
    for (const row of rows) {
      const shift = String(row.shift);
      byShift.set(shift, added(byShift.get(shift) || NONE, counts(row)));
    }
    const names = SHIFTS.filter((name) => byShift.has(name))
      .concat([...byShift.keys()].filter((name) => !SHIFTS.includes(name)).sort());
    return series(title, names.map((shift) => group(shift, shift, `Shift ${shift}`, byShift.get(shift))));
  }

  // One bar a row ({name, count, pass, fail}), in the rows' order: the plant report's stations.
  function namedSeries(rows, title) {
    return series(title, rows.map((row) => group(row.name, row.name, row.name, counts(row))));
  }

  // A bar's numbers in one line: "Mon 2026-12-14, shift A · 40 reports · 38 PASS · 2 FAIL · yield 95.0 %".
  function groupText(g) {
    return `${g.title} · ${countsText(g)}`;
  }

  return {
    SHIFTS,
    MOST_PARTS,
    firstPassYield,
    shownYield,
    yieldText,
    countsText,
    groupText,
    isDate,
    addDays,
    weekOf,
    startDay,
    narrowed,
    VIEWS,
    askedFilter,
    viewSeries,
    hourSeries,
    shiftSeries,
    partSeries,
    shiftTotals,
    namedSeries,
  };
})();
