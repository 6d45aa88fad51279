// The audit panel's line for one change, from the rows the station recorded before and after.
import test from "node:test";
import assert from "node:assert/strict";
import { AuditList } from "../../pages/report/audit_list.js";

const { describeChange } = AuditList;

test("a change reads as what it changed, added or removed", () => {
  const cases = [
    ["a store names each value it changed",
      [{ tavrin_port: "/dev/ttyUSB0", printer_port: "/dev/ttyUSB1" }], [{ tavrin_port: "/dev/ttyS5", printer_port: "/dev/ttyUSB1" }],
      "tavrin_port: /dev/ttyUSB0 → /dev/ttyS5"],
    ["a new user: the row added, its password only as changed",
      [], [{ name: "ann", username: "ann", role: "QC", password: "changed" }],
      "added name ann, username ann, role QC, password changed"],
    ["a delete: every row removed",
      [{ part_no: "P-1", wo: "W1" }, { part_no: "P-1", wo: "W2" }], [],
      "removed part_no P-1, wo W1; removed part_no P-1, wo W2"],
    ["the logged-in user replaced", [{ username: "ann", role: "Admin" }], [{ username: "bob", role: "QC" }],
      "username: ann → bob; role: Admin → QC"],
    ["rows that are not a list of objects are shown as they are", "by hand", { a: 1 }, 'by hand → {"a":1}'],
  ];
  for (const [what, before, after, line] of cases) assert.equal(describeChange(before, after), line, what);
});
