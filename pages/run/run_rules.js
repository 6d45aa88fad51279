// The run page's rules that need no DOM: the verdict in a tester reply, the shift of an hour, the
// date forms, a report's stamp, the serial text, the rejection methods the settings choose, and the checks the
// cycle makes on its part name and on a scanned label.
//
// A module: the run page's scripts and Node's tests import it.
export const RunRules = (() => {
  // What the part field reads until a part is chosen.
  const NO_PART = "Select Part Name";

  // The verdict: the first "TestItem:" followed by two digits; "10" PASS, "01" FAIL, other digits
  // UNKNOWN; null when the reply holds no such place.
  function verdictOf(reply) {
    const found = /TestItem:([0-9]{2})/.exec(reply);
    if (!found) {
      return null;
    }
    if (found[1] === "10") {
      return "PASS";
    }
    return found[1] === "01" ? "FAIL" : "UNKNOWN";
  }

  // The cycle's log line, stored with its report.
  function logLine(reply, verdict) {
    return "(" + reply + ") " + verdict;
  }

  // Fixed shift boundaries: A 06-13, B 14-21, C 22-05.
  function shiftForHour(hour) {
    if (hour >= 14 && hour <= 21) {
      return "B";
    }
    if (hour >= 6 && hour <= 13) {
      return "A";
    }
    return "C";
  }

  function pad2(n) {
    return String(n).padStart(2, "0");
  }

  function dateParts(date) {
    return { day: pad2(date.getDate()), month: pad2(date.getMonth() + 1), year: String(date.getFullYear()) };
  }

  // dd/mm/yyyy: the date the clock shows.
  function shownDate(date) {
    const d = dateParts(date);
    return d.day + "/" + d.month + "/" + d.year;
  }

  // yyyy-mm-dd: the date of a report.
  function reportDate(date) {
    const d = dateParts(date);
    return d.year + "-" + d.month + "-" + d.day;
  }

  // dd-mm-yyyy: the date on labels and in the serial text.
  function labelDate(date) {
    const d = dateParts(date);
    return d.day + "-" + d.month + "-" + d.year;
  }

  // A report's date, time of day and shift, as the clock shows them at `date`.
  function reportStamp(date) {
    return { date: reportDate(date), time: date.toLocaleTimeString(), shift: shiftForHour(date.getHours()) };
  }

  // A number from 100000 to 999999 as text, each equally likely. `draw` gives uniform 32-bit
  // numbers; draws from the top, incomplete block of the 32-bit range are thrown away so that the
  // remainder is not biased.
  function randomSerial(draw = cryptoDraw) {
    const range = 900000;
    const limit = Math.floor(0x100000000 / range) * range;
    let value;
    do {
      value = draw();
    } while (value >= limit);
    return String(100000 + (value % range));
  }

  function cryptoDraw() {
    return crypto.getRandomValues(new Uint32Array(1))[0];
  }

  // The serial text a passed part's label carries and its scan must match: part number, FC, WO,
  // the date as dd-mm-yyyy and the six-digit serial, without separators.
  function serialText(part, date, serial) {
    return part.partNo + part.fc + part.wo + labelDate(date) + serial;
  }

  // A scan matches only a generated serial text: an empty scan field never matches.
  function scanMatches(scanned, generated) {
    return generated !== "" && scanned === generated;
  }

  // The rejection methods that the two settings flags (lower-cased texts) choose. Both on: the
  // keyboard and the bin wait side by side, the first to complete clears the cycle. Neither on:
  // the stricter password method.
  function rejectionMethods(passwordFlag, binFlag) {
    const bin = binFlag === "true";
    return { password: passwordFlag === "true" || !bin, bin };
  }

  // A cycle needs the tester's port and a chosen part.
  function cycleCanStart(port, partName) {
    return port !== "" && partName !== "" && partName !== NO_PART;
  }

  // The line that loads a part's program on the tester, or null for a name that holds a line
  // break (the catalogue may have one): it would end the line early and send the tester the rest
  // as a line of its own.
  function programLoadLine(name) {
    return /[\r\n]/.test(name) ? null : ":SAVE:FILELOAD " + name + "\r\n";
  }

  // Whether the tester's program listing names the part (a plain substring test).
  function holdsProgram(listing, name) {
    return String(listing).includes(name);
  }

  return {
    NO_PART,
    verdictOf,
    logLine,
    shiftForHour,
    shownDate,
    reportDate,
    labelDate,
    reportStamp,
    randomSerial,
    serialText,
    scanMatches,
    rejectionMethods,
    cycleCanStart,
    programLoadLine,
    holdsProgram,
  };
})();
