// The run page's jobs: scripted command answers in, the commands sent and the events raised out,
// in the order they happen. One row for each job's main path, its failures and the guards that
// matter; then the input reads, and a whole shift through the machine, which refuses any event a
// job does not declare.
import test from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { RunJobs } from "../../pages/run/run_jobs.js";
import { RunCycle } from "../../pages/run/run_cycle.js";

const PORT = "/dev/tester";
const NOW = new Date(2027, 0, 5, 22, 40, 5);
const NOW_STAMP = { date: "2027-01-05", time: NOW.toLocaleTimeString(), shift: "C" };

// A command the bridge rejects, with its error text (the bridge rejects with a plain string).
const fails = (text) => ({ fails: text });

// A working station's answers; a function answers from the arguments.
const ANSWERS = {
  getloggeduser: ["ada", "Admin"],
  get_logged_user: ["ada", "Admin"],
  get_saved_ports: { tavrin_port: PORT, printer_port: "/dev/printer" },
  connect_tavrin: "Connected",
  get_rejection_setting: ["True", "false"],
  get_cycle_setting: ["TRUE", "1", "2"],
  get_printer_setting: ["Size 1", "Data Matrix"],
  get_part_names: ["PARTA", "PARTB"],
  write_to_port: "sent",
  get_part_details: { cable_id: "C9", wo: "W3", fc: "F2", part_no: "P1" },
  write_and_read: (args) => (args.messageContent === ":KEY TEST\r\n" ? "Result TestItem:01\r\n" : "OK"),
  get_or_insert_test_result_count: { pass: 4, fail: 1 },
  update_test_result_count: "updated",
  load_existing_files: "PARTA.tvp PARTB.tvp",
  printcode: "printed",
  save_report_to_db: "saved",
  verify_rejection_password: "QC",
  gpio: ["", "High", true],
};

// A fake bridge: records each call, answers from the table. Every answer arrives as a task of
// its own, as the window's do, so the events a job raises fall between the commands they follow.
function fakeBridge(answers) {
  const timeline = [];
  const invoke = (cmd, args) => {
    timeline.push(args === undefined ? [cmd] : [cmd, args]);
    const answer = typeof answers[cmd] === "function" ? answers[cmd](args) : answers[cmd];
    return new Promise((resolve, reject) => {
      setImmediate(() => (answer && answer.fails !== undefined ? reject(answer.fails) : resolve(answer)));
    });
  };
  return { invoke, timeline };
}

// A FAIL cycle of PARTA on a station that has read its settings and the part's details.
const CYCLE = {
  ...RunCycle.INITIAL_CONTEXT,
  port: PORT,
  printerSize: "Size 1",
  userName: "ada",
  part: { partNo: "P1", wo: "W3", fc: "F2" },
  partName: "PARTA",
  manual: true,
  logLine: "(TestItem:01) FAIL",
  stamp: { date: "2027-01-05", time: "09:10:00", shift: "A" },
};
const LABEL = { number: "654321", text: "P1F2W305-01-2027654321", labelDate: "05-01-2027" };
const PASS_CYCLE = { ...CYCLE, labelPrinted: true, serial: LABEL, logLine: "(TestItem:10) PASS" };

// Runs `job` in `context` with `answers` over the working ones: the commands and events in order,
// and what was logged.
async function run(job, context = CYCLE, answers = {}) {
  const bridge = fakeBridge({ ...ANSWERS, ...answers });
  const jobs = RunJobs.createRunJobs({ invoke: bridge.invoke, now: () => NOW });
  const logged = [];
  const error = console.error;
  console.error = (line) => logged.push(line);
  try {
    await jobs.run(job, context, (event) => {
      bridge.timeline.push(event);
      return Promise.resolve();
    });
  } finally {
    console.error = error;
  }
  return { timeline: bridge.timeline, logged };
}

// The commands, as the timeline shows them.
const KEY_EXIT = ["write_to_port", { portName: PORT, message: "KEY EXIT\r\n" }];
const RESET_EXIT = ["write_to_port", { portName: PORT, message: ":KEY EXIT\r\n" }];
const details = (partName) => ["get_part_details", { partName }];
const fileLoad = (name) => ["write_and_read", { portName: PORT, messageContent: ":SAVE:FILELOAD " + name + "\r\n" }];
const counts = (partName) => ["get_or_insert_test_result_count", { partName }];
const raise = (partName, result) => ["update_test_result_count", { partName, result }];
const LISTING = ["load_existing_files", { portName: PORT }];
const KEY_TEST = ["write_and_read", { portName: PORT, messageContent: ":KEY TEST\r\n" }];
const report = (fields) => ["save_report_to_db", {
  partNo: "PARTA", date: "2027-01-05", time: "09:10:00", shift: "A", opName: "ada", wo: "W3", fc: "F2",
  result: "FAIL", resData: "(TestItem:01) FAIL", error: "FAIL", serial: "", ...fields,
}];
const passReport = report({
  result: "PASS", error: "PASS", resData: "(TestItem:10) PASS", serial: "P1F2W305-01-2027654321",
});

// The events.
const ev = (type, fields) => ({ type, ...fields });
const DETAILS_READ = ev("partDetailsRead", { part: { partNo: "P1", wo: "W3", fc: "F2" } });
const COUNTS_READ = ev("countsRead", { counts: { pass: 4, fail: 1 } });
const verdict = (verdict, reply, serialNumber = "") => ev("verdict", { verdict, reply, at: NOW, serialNumber });

const START_UP = [
  ["getloggeduser"], ["get_logged_user"], ["get_saved_ports"],
  ev("loggedUserFound"), ev("userRead", { name: "ada" }), ev("portRead", { port: PORT }), ["connect_tavrin", { portName: PORT }],
  ["get_rejection_setting"], ["get_cycle_setting"],
  ev("settingsRead", { cycleInput: true, rejection: { password: true, bin: false }, cyclePin: "1", binPin: "2" }),
  ["get_printer_setting"], ev("printerRead", { size: "Size 1" }), ["get_part_names"], ev("partNamesRead", { names: ["PARTA", "PARTB"] }),
];

// [what, job, context, answers, timeline, a text the log holds (if any)]
const CASES = [
  // Start-up
  ["start-up: the users, the port and its connection, the settings, the printer, the part list",
    ev("startUp"), RunCycle.INITIAL_CONTEXT, {}, START_UP],
  ["start-up: a refused connection that says Fail shows the port not connected, and start-up goes on",
    ev("startUp"), RunCycle.INITIAL_CONTEXT, { connect_tavrin: fails("Failed to open port") },
    [...START_UP.slice(0, 7), ev("testerNotConnected"), ...START_UP.slice(7)], "connect_tavrin: Failed to open port"],
  ["start-up: a refused connection that does not say Fail is only logged",
    ev("startUp"), RunCycle.INITIAL_CONTEXT, { connect_tavrin: fails("Port busy") }, START_UP, "connect_tavrin: Port busy"],
  ["start-up: a failed settings read stops the reads after it",
    ev("startUp"), RunCycle.INITIAL_CONTEXT, { get_rejection_setting: fails("Failed to connect") },
    START_UP.slice(0, 8), "Start-up stopped: Failed to connect"],
  ["start-up: no logged-in user leaves Reject inactive and the reports' name unknown",
    ev("startUp"), RunCycle.INITIAL_CONTEXT, { getloggeduser: null, get_logged_user: fails("no user") },
    [...START_UP.slice(0, 3), ev("portRead", { port: PORT }), ...START_UP.slice(6)], "get_logged_user: no user"],

  // Part selection
  ["a picked part: KEY EXIT, then its details, program and counts",
    ev("loadPart", { name: "PARTB" }), CYCLE, {},
    [KEY_EXIT, ev("programLeft"), details("PARTB"), DETAILS_READ, fileLoad("PARTB"), counts("PARTB"), COUNTS_READ, ev("partLoaded")]],
  ["a picked part whose program does not load, with KEY EXIT and the details failing too",
    ev("loadPart", { name: "PARTB" }), CYCLE,
    { write_to_port: fails("Failed to write"), get_part_details: fails("no such part"), write_and_read: fails("Failed to read from port") },
    [KEY_EXIT, ev("programLeft"), details("PARTB"), fileLoad("PARTB"), ev("programLoadFailed"), counts("PARTB"), COUNTS_READ, ev("partLoaded")],
    "write_and_read: Failed to read from port"],
  ["a part name with a line break is not sent to the tester, and its load fails",
    ev("loadPart", { name: "PARTD\r\n:KEY TEST" }), CYCLE, {},
    [KEY_EXIT, ev("programLeft"), details("PARTD\r\n:KEY TEST"), DETAILS_READ, ev("programLoadFailed"),
      counts("PARTD\r\n:KEY TEST"), COUNTS_READ, ev("partLoaded")], "line break"],
  ["a matched label loads the cycle's part again, without KEY EXIT",
    ev("reloadPart"), CYCLE, {}, [details("PARTA"), DETAILS_READ, fileLoad("PARTA"), counts("PARTA"), COUNTS_READ, ev("partLoaded")]],
  ["a failed reload of the program is only logged",
    ev("reloadPart"), CYCLE, { write_and_read: fails("Failed to read from port") },
    [details("PARTA"), DETAILS_READ, fileLoad("PARTA"), counts("PARTA"), COUNTS_READ, ev("partLoaded")], "write_and_read: Failed"],
  ["an edited part field: the name's counts, KEY EXIT, and the form resets",
    ev("editPart", { text: "PARTB" }), CYCLE, {}, [counts("PARTB"), COUNTS_READ, KEY_EXIT, ev("editedPartLeft")]],
  ["an emptied part field reads no counts",
    ev("editPart", { text: "" }), CYCLE, {}, [KEY_EXIT, ev("editedPartLeft")]],
  ["a part field reading Select Part reads no counts",
    ev("editPart", { text: "Select Part" }), CYCLE, {}, [KEY_EXIT, ev("editedPartLeft")]],

  // The test
  ["a test: the tester's program listing, then KEY TEST and its verdict at the time it arrives",
    ev("runCycle", { manual: true }), CYCLE, {}, [LISTING, KEY_TEST, verdict("FAIL", "Result TestItem:01\r\n")]],
  ["a PASS verdict carries a new serial number for its label",
    ev("runCycle", { manual: true }), CYCLE, { write_and_read: "TestItem:10" }, [LISTING, KEY_TEST, verdict("PASS", "TestItem:10", "<serial>")]],
  ["a reply without a verdict",
    ev("runCycle", { manual: true }), CYCLE, { write_and_read: "TestItem:1" }, [LISTING, KEY_TEST, ev("noVerdict")]],
  ["no tester port: the test is refused before any command",
    ev("runCycle", { manual: true }), { ...CYCLE, port: "" }, {}, [ev("cycleRefused")]],
  ["no part chosen: the test is refused before any command",
    ev("runCycle", { manual: true }), { ...CYCLE, partName: "Select Part Name" }, {}, [ev("cycleRefused")]],
  ["the cycle input begins no test while the scan field holds text",
    ev("runCycle", { manual: false, scanned: "P1F2" }), CYCLE, {}, [ev("cycleEnded")]],
  ["the cycle input tests once the scan field is empty",
    ev("runCycle", { manual: false, scanned: "" }), CYCLE, {}, [LISTING, KEY_TEST, verdict("FAIL", "Result TestItem:01\r\n")]],
  ["a part the tester holds no program for ends the cycle before KEY TEST",
    ev("runCycle", { manual: true }), { ...CYCLE, partName: "PARTC" }, {}, [LISTING, ev("cycleEnded")]],
  ["a broken exchange ends the cycle",
    ev("runCycle", { manual: true }), CYCLE, { write_and_read: fails("Failed to read from port") },
    [LISTING, KEY_TEST, ev("cycleEnded")], "Test cycle ended: Failed to read from port"],

  // The label and the reports
  ["the PASS label, then the scan field waits for it",
    ev("printLabel"), PASS_CYCLE, {},
    [["printcode", { size: "Size 1", des: "P1", qrdata: LABEL.text, datee: "05-01-2027", fc: "F2", wo: "W3", sno: "654321" }], ev("labelSent")]],
  ["a label that does not print is logged, and the scan field waits all the same",
    ev("printLabel"), PASS_CYCLE, { printcode: fails("Failed to open printer port") },
    [["printcode", { size: "Size 1", des: "P1", qrdata: LABEL.text, datee: "05-01-2027", fc: "F2", wo: "W3", sno: "654321" }], ev("labelSent")],
    "printcode: Failed to open printer port"],
  ["a matched label: KEY EXIT, the PASS report with its label, stored",
    ev("storePass"), PASS_CYCLE, {}, [KEY_EXIT, passReport, ev("passStored")]],
  ["a PASS report that fails to save is told, and the cycle goes on",
    ev("storePass"), PASS_CYCLE, { save_report_to_db: fails("Duplicate entry 'x' for key 'report'") },
    [KEY_EXIT, passReport, ev("reportSaveFailed", { error: "Duplicate entry 'x' for key 'report'" }), ev("passStored")]],
  ["a rejection: the FAIL report stamped at its verdict, the fail counted, stored",
    ev("storeFail", { withLabel: false }), CYCLE, {},
    [report({}), raise("PARTA", "fail_"), counts("PARTA"), COUNTS_READ, ev("failStored")]],
  ["a rejection by the bin names the bin as its approver",
    ev("storeFail", { withLabel: false, approvedBy: "rejection bin" }), CYCLE, {},
    [report({ approvedBy: "rejection bin" }), raise("PARTA", "fail_"), counts("PARTA"), COUNTS_READ, ev("failStored")]],
  ["a rejected PASS names its label",
    ev("storeFail", { withLabel: true }), PASS_CYCLE, {},
    [report({ resData: "(TestItem:10) PASS", serial: LABEL.text }), raise("PARTA", "fail_"), counts("PARTA"), COUNTS_READ, ev("failStored")]],
  ["a cycle that ended without a verdict is stamped when its report is stored",
    ev("storeFail", { withLabel: false }), { ...CYCLE, stamp: null, logLine: "" }, {},
    [report({ ...NOW_STAMP, resData: "" }), raise("PARTA", "fail_"), counts("PARTA"), COUNTS_READ, ev("failStored")]],
  ["a FAIL report that fails to save and a count that fails: told, logged, and stored all the same",
    ev("storeFail", { withLabel: false }), CYCLE, { save_report_to_db: fails("Failed to connect"), update_test_result_count: fails("Failed to connect") },
    [report({}), ev("reportSaveFailed", { error: "Failed to connect" }), raise("PARTA", "fail_"), ev("failStored")],
    "job count: Failed to connect"],
  ["the pass counted",
    ev("countPass"), CYCLE, {}, [raise("PARTA", "pass_"), counts("PARTA"), COUNTS_READ]],
  ["a cleared cycle's :KEY EXIT",
    ev("resetForm"), CYCLE, {}, [RESET_EXIT]],
  ["a failed :KEY EXIT is only logged",
    ev("resetForm"), CYCLE, { write_to_port: fails("Failed to write") }, [RESET_EXIT], ":KEY EXIT: Failed to write"],

  // Rejection by password
  ["a password: its owner's role",
    ev("verifyPassword", { text: "qcpw" }), CYCLE, {}, [["verify_rejection_password", { password: "qcpw" }], ev("passwordChecked", { role: "QC" })]],
  ["a password check that fails",
    ev("verifyPassword", { text: "qcpw" }), CYCLE, { verify_rejection_password: fails("Failed to connect") },
    [["verify_rejection_password", { password: "qcpw" }], ev("passwordCheckFailed", { lockedOut: "" })], "verify_rejection_password: Failed to connect"],
  ["a password check refused while guessing is locked out: the station's text goes with the event",
    ev("verifyPassword", { text: "qcpw" }), CYCLE, { verify_rejection_password: fails("Too many wrong passwords: try again in 30 s.") },
    [["verify_rejection_password", { password: "qcpw" }], ev("passwordCheckFailed", { lockedOut: "Too many wrong passwords: try again in 30 s." })],
    "verify_rejection_password: Too many wrong passwords: try again in 30 s."],
];

test("each job's commands and events, in order", async () => {
  for (const [what, job, context, answers, expected, loggedText] of CASES) {
    const { timeline, logged } = await run(job, context, answers);
    const serial = timeline.find((e) => e.type === "verdict" && e.serialNumber !== "");
    if (serial) {
      assert.match(serial.serialNumber, /^[1-9][0-9]{5}$/, what);
      serial.serialNumber = "<serial>";
    }
    assert.deepEqual(timeline, expected, what);
    if (loggedText) {
      assert.ok(logged.some((line) => line.includes(loggedText)), what + ": " + JSON.stringify(logged));
    }
  }
});

test("an input reads high only on a true level; a failed read counts as low, logged once until a read succeeds", async () => {
  const levels = [["", "High", true], ["", "Low", false], fails("gpio: no line 7"), fails("gpio: no line 7"), ["", "High", true],
    fails("gpio: no line 7")];
  const calls = [];
  const jobs = RunJobs.createRunJobs({
    invoke: (cmd, args) => {
      calls.push([cmd, args]);
      const answer = levels.shift();
      return answer.fails ? Promise.reject(answer.fails) : Promise.resolve(answer);
    },
    now: () => NOW,
  });
  const logged = [];
  const error = console.error;
  console.error = (line) => logged.push(line);
  const read = [];
  try {
    for (let i = 0; i < 6; i += 1) read.push(await jobs.inputIsHigh("7", "bin"));
  } finally {
    console.error = error;
  }
  assert.deepEqual(read, [true, false, false, false, true, false]);
  assert.deepEqual(calls[0], ["gpio", { cd: "G12R", ip: "127.0.0.1", pin: "7" }]);
  assert.deepEqual(logged, ["gpio read (bin input): gpio: no line 7", "gpio read (bin input): gpio: no line 7"]);
});

// The machine with the real jobs over the fake bridge: a PASS cycle and a rejected FAIL. Any event
// a job raises that its transition does not declare fails the job, and with it this test.
test("a shift through the machine: each job ends only with the events its transition declares", async () => {
  const verdicts = ["TestItem:10", "TestItem:01"];
  const bridge = fakeBridge({
    ...ANSWERS,
    write_and_read: (args) => (args.messageContent === ":KEY TEST\r\n" ? verdicts.shift() : "OK"),
  });
  const jobs = RunJobs.createRunJobs({ invoke: bridge.invoke, now: () => NOW });
  const shown = [];
  const cycle = RunCycle.createRunCycle({
    perform: (effect) => shown.push(effect.type),
    runJob: jobs.run,
    clock: { later: () => null, cancel: () => {} },
  });
  const settled = () => new Promise((resolve) => setTimeout(resolve, 20));

  cycle.start();
  await settled();
  assert.equal(cycle.context().port, PORT);
  await cycle.dispatch({ type: "partPicked", name: "PARTA" });
  assert.equal(cycle.phase(), "ready");
  await cycle.dispatch({ type: "start", partName: "PARTA" });
  assert.equal(cycle.phase(), "awaitingLabel");
  await settled(); // the label
  const label = cycle.context().serial.text;
  assert.match(label, /^P1F2W305-01-2027[1-9][0-9]{5}$/);
  await cycle.dispatch({ type: "scanMatched" });
  assert.equal(cycle.phase(), "ready");

  await cycle.dispatch({ type: "start", partName: "PARTA" });
  assert.equal(cycle.phase(), "awaitingRejection");
  cycle.dispatch({ type: "reject" });
  await cycle.dispatch({ type: "keyboardOk", text: "qcpw" });
  await settled(); // the FAIL report
  assert.equal(cycle.phase(), "noPart");

  const reports = bridge.timeline.filter((e) => e[0] === "save_report_to_db").map((e) => [e[1].result, e[1].serial, e[1].time]);
  assert.deepEqual(reports, [["PASS", label, NOW.toLocaleTimeString()], ["FAIL", "", NOW.toLocaleTimeString()]]);
  assert.ok(shown.includes("fillPartList") && shown.includes("focusScan") && shown.includes("showCounts"));
});

// The programs that run cycles without the page (the system test's driver, the cluster drill) end a
// cycle in the order of tests/support/run_page_steps.hpp: it must be the page's, for a PASS (stored,
// then counted) and for a rejection.
test("the end of a cycle in the C++ programs' header is the page's", async () => {
  const header = readFileSync(new URL("../support/run_page_steps.hpp", import.meta.url), "utf8");
  const body = header.slice(header.indexOf("CycleEnd end_cycle("));
  const theirs = [...body.matchAll(/call\("([a-z_]+)"/g)].map((m) => m[1]);
  assert.deepEqual(theirs, ["save_report_to_db", "update_test_result_count", "get_or_insert_test_result_count"]);
  const commands = (timeline) => timeline.filter((e) => Array.isArray(e) && theirs.includes(e[0])).map((e) => e[0]);
  const pass = [...(await run(ev("storePass"), PASS_CYCLE)).timeline, ...(await run(ev("countPass"), PASS_CYCLE)).timeline];
  assert.deepEqual(commands(pass), theirs, "a PASS");
  assert.deepEqual(commands((await run(ev("storeFail", { withLabel: false }), CYCLE)).timeline), theirs, "a rejection");
});
