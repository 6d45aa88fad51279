// The pages against the command table: every request a page writes out names a command of the
// table and sends the keys it decodes. The build writes the table as JSON (tools/command-contract)
// and CTest names the file in STATION_COMMAND_CONTRACT.
//
// A request is a command's name in quotes followed by its arguments: `invoke("name")`,
// `invoke("name", { ... })`, or the same pair handed to a page's own helper (`store("name", { ... })`,
// `["name", { ... }]`). Arguments built elsewhere (`invoke("name", filter)`, `...filter`) are not
// checked, and a spread lets the literal leave out required keys.
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

const PAGES = path.join(import.meta.dirname, "../../pages");

// The source with its comments blanked (lines kept), so that a comment's example is no request.
function blankComments(source) {
  let out = "";
  let i = 0;
  while (i < source.length) {
    const c = source[i];
    if (c === '"' || c === "'" || c === "`") {
      const end = stringEnd(source, i);
      out += source.slice(i, end);
      i = end;
    } else if (source.startsWith("//", i)) {
      while (i < source.length && source[i] !== "\n") (out += " "), i++;
    } else if (source.startsWith("/*", i)) {
      const end = source.indexOf("*/", i + 2);
      const stop = end < 0 ? source.length : end + 2;
      out += source.slice(i, stop).replace(/[^\n]/g, " ");
      i = stop;
    } else {
      out += c;
      i++;
    }
  }
  return out;
}

// The index just past the string literal that starts at `start`.
function stringEnd(source, start) {
  const quote = source[start];
  let i = start + 1;
  while (i < source.length && source[i] !== quote) i += source[i] === "\\" ? 2 : 1;
  return i + 1;
}

// The object literal that starts at `open` ("{"): its top-level keys, and whether it spreads
// another object (or computes a key) into itself.
function objectKeys(source, open) {
  const entries = [];
  let depth = 0;
  let entry = "";
  for (let i = open; i < source.length; i++) {
    const c = source[i];
    if (c === '"' || c === "'" || c === "`") {
      const end = stringEnd(source, i);
      entry += source.slice(i, end);
      i = end - 1;
      continue;
    }
    if ("{[(".includes(c)) depth++;
    if ("}])".includes(c)) depth--;
    if (depth === 0) break;
    if (depth === 1 && (c === "," || c === "{")) {
      if (c === ",") entries.push(entry);
      entry = "";
      continue;
    }
    entry += c;
  }
  entries.push(entry);
  const keys = [];
  let open_ = false;
  for (const raw of entries) {
    const e = raw.trim();
    if (e === "") continue;
    let m;
    if (e.startsWith("...") || e.startsWith("[")) open_ = true;
    else if ((m = /^(?:([A-Za-z_$][\w$]*)|"([^"]*)"|'([^']*)')\s*:/.exec(e))) keys.push(m[1] ?? m[2] ?? m[3]);
    else if ((m = /^([A-Za-z_$][\w$]*)$/.exec(e))) keys.push(m[1]);
  }
  return { keys, spread: open_ };
}

// What is wrong with the requests in one page file, one line each.
function checkSource(source, file, contract) {
  const commands = new Map(contract.commands.map((c) => [c.name, c]));
  const text = blankComments(source);
  const lineOf = (index) => text.slice(0, index).split("\n").length;
  const problems = [];
  const where = (index) => `${file}:${lineOf(index)}`;

  for (const m of text.matchAll(/\binvoke\(\s*(["'`])([^"'`]*)\1\s*([,)])/g)) {
    const command = commands.get(m[2]);
    if (!command) {
      problems.push(`${where(m.index)}: no command "${m[2]}" in the table`);
    } else if (m[3] === ")") {
      const required = command.keys.filter((k) => k.required).map((k) => k.key);
      if (required.length > 0) problems.push(`${where(m.index)}: ${m[2]} is sent without ${required.join(", ")}`);
    }
  }
  for (const m of text.matchAll(/(["'`])([a-z_]+)\1\s*,\s*\{/g)) {
    const command = commands.get(m[2]);
    if (!command) continue;
    const { keys, spread } = objectKeys(text, m.index + m[0].length - 1);
    const known = new Set(command.keys.map((k) => k.key));
    for (const key of keys) {
      if (!known.has(key)) problems.push(`${where(m.index)}: ${m[2]} takes no key "${key}"`);
    }
    if (!spread) {
      const missing = command.keys.filter((k) => k.required && !keys.includes(k.key)).map((k) => k.key);
      if (missing.length > 0) problems.push(`${where(m.index)}: ${m[2]} is sent without ${missing.join(", ")}`);
    }
  }
  return problems;
}

function pageFiles(folder) {
  return fs.readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) return pageFiles(full);
    return /\.(js|html)$/.test(entry.name) ? [full] : [];
  });
}

const contractFile = process.env.STATION_COMMAND_CONTRACT;
const contract = contractFile && JSON.parse(fs.readFileSync(contractFile, "utf8"));
const skip = contract ? false : "STATION_COMMAND_CONTRACT names no file: run it through ctest after building page_tests";

test("every request a page writes out names a command of the table and sends the keys it decodes", { skip }, () => {
  const problems = pageFiles(PAGES).flatMap((file) =>
    checkSource(fs.readFileSync(file, "utf8"), path.relative(PAGES, file), contract),
  );
  assert.deepEqual(problems, []);
  // The check saw the pages' requests at all.
  const requests = pageFiles(PAGES)
    .map((file) => fs.readFileSync(file, "utf8").match(/\binvoke\(\s*["'`]/g)?.length ?? 0)
    .reduce((a, b) => a + b, 0);
  assert.ok(requests > 20, `only ${requests} requests found in ${PAGES}`);
});

test("a misspelt key or command, a key left out and a command that takes none are found", { skip }, () => {
  const cases = [
    ['invoke("get_part_details", { partName })', []],
    ['invoke("get_part_details", { part_name })', ['get_part_details takes no key "part_name"', "without partName"]],
    ['invoke("get_part_detail", { partName })', ['no command "get_part_detail"']],
    // Other quotes are requests too.
    ["invoke('get_part_detail', { partName })", ['no command "get_part_detail"']],
    ["invoke(`get_part_details`, { part_name })", ['no key "part_name"', "without partName"]],
    ['invoke("get_part_details")', ["get_part_details is sent without partName"]],
    ['invoke("get_part_names", { partName: name })', ['get_part_names takes no key "partName"']],
    ['invoke("update_test_result_count", { partName: name, result: "PASS" })', []],
    ['invoke("update_test_result_count", { partName: name, reslut: "PASS" })', ['no key "reslut"', "without result"]],
    // A helper's request, a spread (the rest is built elsewhere), a key in quotes, a nested value.
    ['store("store_printer_setting", { printSize: s, printTyp: t }, "failed")', ['no key "printTyp"', "without printType"]],
    ['invoke("find_report_by_serial", { serial, ...filter })', []],
    ['invoke("find_report_by_serial", { serial, parNo: x, ...filter })', ['no key "parNo"']],
    ['invoke("get_part_details", { "partName": pick({ a: 1, b: [2, 3] }) })', []],
    // Optional keys may be left out; a comment is no request.
    ['invoke("summarize_reports", {})', []],
    ['// invoke("no_such_command")', []],
    ['invoke("fetch_audit_entries", { from, to, until })', ['no key "until"']],
  ];
  for (const [source, expected] of cases) {
    const problems = checkSource(source, "page.js", contract);
    assert.equal(problems.length, expected.length, `${source}: ${problems.join("; ")}`);
    expected.forEach((part, i) => assert.ok(problems[i].includes(part), `${source}: ${problems[i]} lacks ${part}`));
  }
});

test("the older names are marked as aliases of the commands they stand beside", { skip }, () => {
  const aliases = contract.commands.filter((c) => c.alias_of).map((c) => `${c.name} → ${c.alias_of}`);
  assert.deepEqual(aliases, ["getloggeduser → get_logged_user", "get_userlogin → get_logged_user", "list_ports → list_serial_ports"]);
  const names = new Set(contract.commands.map((c) => c.name));
  for (const c of contract.commands) if (c.alias_of) assert.ok(names.has(c.alias_of), c.alias_of);
});

test("the save command takes each report column under its own key", { skip }, () => {
  const save = contract.commands.find((c) => c.name === "save_report_to_db");
  const keys = save.keys.map((k) => k.key);
  assert.ok(keys.includes("partNo") && keys.includes("result"), keys.join(", "));
  assert.ok(!keys.includes("report"), "the table's name of the report argument is no key");
});
