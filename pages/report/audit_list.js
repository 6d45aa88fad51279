// The audit trail's panel without the DOM: what one change did, in a line a person reads, from the
// rows before and after that the station recorded.
//
// A module: report.js and Node's tests import it.
export const AuditList = (() => {
  const text = (value) => (typeof value === "string" ? value : JSON.stringify(value));
  const rowText = (row) => Object.entries(row).map(([key, value]) => `${key} ${text(value)}`).join(", ");
  const rowsOf = (rows) => (Array.isArray(rows) ? rows.filter((row) => row && typeof row === "object") : null);

  // "key: old → new" for each value one row changed; the rows added and removed otherwise. Rows that
  // are not lists of objects (a record written by hand) are shown as they are.
  function describeChange(before, after) {
    const was = rowsOf(before), now = rowsOf(after);
    if (!was || !now) return `${text(before)} → ${text(after)}`;
    if (was.length === 1 && now.length === 1) {
      const keys = [...new Set([...Object.keys(was[0]), ...Object.keys(now[0])])];
      const changed = keys.filter((key) => text(was[0][key] ?? "") !== text(now[0][key] ?? ""));
      return changed.map((key) => `${key}: ${text(was[0][key] ?? "")} → ${text(now[0][key] ?? "")}`).join("; ");
    }
    const lines = [];
    for (const row of now) lines.push("added " + rowText(row));
    for (const row of was) lines.push("removed " + rowText(row));
    return lines.join("; ");
  }

  return { describeChange };
})();
