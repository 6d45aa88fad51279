// The run page's cycle machine: every phase against every event, the control table, the messages
// and their delays, the rejection methods, the cycle's data in the context, the events its jobs
// may end with, and one row for each interleaving that once went wrong on the page.
import test from "node:test";
import assert from "node:assert/strict";
import { RunCycle } from "../../pages/run/run_cycle.js";

const { PHASES, EVENTS, CONTROLS, transition } = RunCycle;

// A station with the cycle input on, rejection by password, the logged-in user known, in a
// manual cycle.
const CONTEXT = {
  ...RunCycle.INITIAL_CONTEXT,
  cycleInput: true,
  rejection: { password: true, bin: false },
  userKnown: true,
  manual: true,
};

// One sample of each event.
const VERDICT_AT = new Date(2027, 0, 5, 14, 30, 15);
const SAMPLE = {
  userRead: { name: "ada" },
  portRead: { port: "/dev/tester" },
  settingsRead: { cycleInput: true, rejection: { password: true, bin: false }, cyclePin: "1", binPin: "2" },
  printerRead: { size: "Size 1" },
  partNamesRead: { names: ["PARTA", "PARTB"] },
  partDetailsRead: { part: { partNo: "P1", wo: "W3", fc: "F2" } },
  countsRead: { counts: { pass: 4, fail: 1 } },
  partPicked: { name: "PARTA", item: "<li PARTA>" },
  fieldEdited: { text: "PART" },
  start: { partName: "PARTA" },
  inputHigh: { partName: "PARTA", scanned: "" },
  verdict: { verdict: "FAIL", reply: "TestItem:01", at: VERDICT_AT, serialNumber: "" },
  keyboardOk: { text: "qcpw" },
  passwordChecked: { role: "QC" },
  reportSaveFailed: { error: "Failed to connect" },
};
const event = (type, fields) => ({ type, ...SAMPLE[type], ...fields });

const SHORT = {
  NO: "noPart",
  LOAD: "loadingPart",
  READY: "ready",
  TEST: "testing",
  LABEL: "awaitingLabel",
  WAIT: "awaitingRejection",
  PWD: "rejectingByPassword",
  CHECK: "checkingPassword",
  BIN: "rejectingByBin",
  PASS: "storingPass",
  CLRP: "clearingByPassword",
  CLRB: "clearingByBin",
};

// What each event does in each phase: the next phase, "=" taken without leaving the phase, "-"
// ignored.
const COLUMNS = ["NO", "LOAD", "READY", "TEST", "LABEL", "WAIT", "PWD", "CHECK", "BIN", "PASS", "CLRP", "CLRB"];
const TABLE = {
  //                   NO      LOAD     READY    TEST     LABEL    WAIT     PWD      CHECK    BIN      PASS     CLRP     CLRB
  userRead: /*      */ ["=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "="],
  loggedUserFound: /**/ ["=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "="],
  portRead: /*      */ ["=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "="],
  settingsRead: /*  */ ["=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "="],
  printerRead: /*   */ ["=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "="],
  partNamesRead: /* */ ["=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "="],
  partDetailsRead: /**/ ["=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "="],
  countsRead: /*    */ ["=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "="],
  labelSent: /*     */ ["=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "="],
  editedPartLeft: /**/ ["=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "="],
  testerNotConnected: ["=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "="],
  programLoadFailed: ["=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "="],
  partPicked: /*    */ ["LOAD", "LOAD", "=", "-", "-", "-", "-", "-", "-", "-", "-", "-"],
  fieldEdited: /*   */ ["NO", "NO", "NO", "-", "-", "-", "-", "-", "-", "-", "-", "-"],
  logout: /*        */ ["=", "=", "=", "-", "-", "-", "-", "-", "-", "-", "-", "-"],
  programLeft: /*   */ ["-", "=", "=", "-", "-", "-", "-", "-", "-", "-", "-", "-"],
  partLoaded: /*    */ ["-", "READY", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-"],
  inputHigh: /*     */ ["-", "TEST", "TEST", "-", "-", "-", "-", "-", "-", "-", "-", "-"],
  start: /*         */ ["-", "-", "TEST", "-", "-", "-", "-", "-", "-", "-", "-", "-"],
  verdict: /*       */ ["-", "-", "-", "WAIT", "-", "=", "=", "=", "=", "-", "-", "-"],
  cycleRefused: /*  */ ["-", "-", "-", "WAIT", "-", "-", "-", "-", "-", "-", "-", "-"],
  cycleEnded: /*    */ ["-", "-", "-", "WAIT", "-", "-", "-", "-", "-", "-", "-", "-"],
  noVerdict: /*     */ ["-", "-", "-", "WAIT", "-", "=", "=", "=", "=", "-", "-", "-"],
  scanNotMatched: /**/ ["-", "-", "-", "=", "WAIT", "=", "=", "=", "=", "-", "-", "-"],
  scanMatched: /*   */ ["-", "-", "-", "-", "PASS", "PASS", "PASS", "PASS", "PASS", "-", "-", "-"],
  reject: /*        */ ["-", "-", "-", "PWD", "PWD", "PWD", "-", "-", "PWD", "-", "-", "-"],
  keyboardOk: /*    */ ["-", "-", "-", "-", "-", "-", "CHECK", "-", "-", "-", "-", "-"],
  keyboardExit: /*  */ ["-", "-", "-", "-", "-", "-", "WAIT", "-", "-", "-", "-", "-"],
  passwordChecked: /**/ ["-", "-", "-", "-", "-", "-", "-", "CLRP", "-", "-", "-", "-"],
  passwordCheckFailed: ["-", "-", "-", "-", "-", "-", "-", "WAIT", "-", "-", "-", "-"],
  binHigh: /*       */ ["-", "-", "-", "-", "-", "-", "CLRB", "CLRB", "CLRB", "-", "-", "-"],
  reportSaveFailed: ["-", "-", "-", "-", "-", "-", "-", "-", "-", "=", "=", "="],
  passStored: /*    */ ["-", "-", "-", "-", "-", "-", "-", "-", "-", "READY", "-", "-"],
  failStored: /*    */ ["-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "NO", "NO"],
};

test("the table names every phase and every event the machine knows", () => {
  assert.deepEqual(COLUMNS.map((c) => SHORT[c]), PHASES);
  assert.deepEqual(Object.keys(TABLE).sort(), [...EVENTS].sort());
  assert.throws(() => transition("ready", { type: "Start" }, CONTEXT), /unknown event "Start"/);
});

test("every event in every phase: taken to its next phase, or ignored", () => {
  for (const [type, row] of Object.entries(TABLE)) {
    row.forEach((cell, column) => {
      const phase = SHORT[COLUMNS[column]];
      const outcome = transition(phase, event(type), CONTEXT);
      const where = type + " in " + phase;
      if (cell === "-") {
        assert.equal(outcome, null, where + " should be ignored");
      } else {
        assert.notEqual(outcome, null, where + " should be taken");
        assert.equal(outcome.phase, cell === "=" ? phase : SHORT[cell], where);
      }
    });
  }
});

test("the controls enabled in each phase", () => {
  const row = (phase) => {
    const c = CONTROLS[phase];
    return [c.start, c.reject, c.logout, c.partField].map((on) => (on ? "on" : "-")).join(" ");
  };
  assert.deepEqual(Object.fromEntries(PHASES.map((phase) => [phase, row(phase)])), {
    //                   Start Reject Logout Part field
    noPart: /*        */ "- - on on",
    loadingPart: /*   */ "- - on on",
    ready: /*         */ "on - on on",
    testing: /*       */ "- on - -",
    awaitingLabel: /* */ "- on - -",
    awaitingRejection: "- on - -",
    rejectingByPassword: "- - - -",
    checkingPassword: "- - - -",
    rejectingByBin: /**/ "- on - -",
    storingPass: /*   */ "- - - -",
    clearingByPassword: "- - - -",
    clearingByBin: /* */ "- - - -",
  });
});

// ---- The machine in use, with a clock of its own ----------------------------------------------

function fakeClock() {
  let now = 0;
  let next = 1;
  const timers = new Map();
  return {
    later(ms, fn) {
      const id = next++;
      timers.set(id, { at: now + ms, fn });
      return id;
    },
    cancel(id) {
      timers.delete(id);
    },
    // Moves time on, running each timer that falls due in order.
    advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...timers].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at || a[0] - b[0])[0];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        due[1].fn();
      }
      now = end;
    },
    pending: () => timers.size,
  };
}

// A machine whose effects and jobs are recorded; `effects` are those since the last take(). A job
// in `jobs` runs as given, with the context it starts in and its emit; the others do nothing.
function machine(context = {}, { jobs = {}, onPhase } = {}) {
  const clock = fakeClock();
  let effects = [];
  const cycle = RunCycle.createRunCycle({
    onPhase,
    perform: (effect) => {
      effects.push(effect);
    },
    runJob: (job, jobContext, emit) => {
      effects.push(job);
      return jobs[job.type] ? jobs[job.type](job, jobContext, emit) : Promise.resolve();
    },
    clock,
  });
  const run = (...events) => {
    for (const e of events) cycle.dispatch(typeof e === "string" ? event(e) : event(e.type, e));
  };
  run({
    type: "settingsRead",
    cycleInput: context.cycleInput ?? true,
    rejection: context.rejection ?? { password: true, bin: false },
  });
  if (context.userKnown ?? true) run("loggedUserFound");
  const take = () => {
    const taken = effects;
    effects = [];
    return taken;
  };
  return { cycle, clock, run, take };
}

const types = (effects) => effects.map((e) => e.type + (e.action ? ":" + e.action : ""));
const messages = (effects) => effects.filter((e) => e.type === "message").map((e) => e.text);

// Brings a fresh machine to `phase` through the events an operator's cycle goes through.
const PATHS = {
  noPart: [],
  loadingPart: ["partPicked"],
  ready: ["partPicked", "partLoaded"],
  testing: ["partPicked", "partLoaded", "start"],
  awaitingLabel: ["partPicked", "partLoaded", "start", { type: "verdict", verdict: "PASS", reply: "TestItem:10" }],
  awaitingRejection: ["partPicked", "partLoaded", "start", "verdict"],
  rejectingByPassword: ["partPicked", "partLoaded", "start", "verdict", "reject"],
  checkingPassword: ["partPicked", "partLoaded", "start", "verdict", "reject", "keyboardOk"],
  storingPass: ["partPicked", "partLoaded", "start", { type: "verdict", verdict: "PASS", reply: "" }, "scanMatched"],
  clearingByPassword: ["partPicked", "partLoaded", "start", "verdict", "reject", "keyboardOk", "passwordChecked"],
};
function at(phase, context) {
  const m = machine(context);
  m.run(...PATHS[phase]);
  assert.equal(m.cycle.phase(), phase);
  m.clock.advance(10000); // the path's delayed messages
  m.take();
  return m;
}

test("the page opens with no part chosen and its first message, and reads its settings", () => {
  const m = machine();
  m.cycle.start();
  const [controls, first, startUp] = m.take();
  assert.deepEqual(controls, { type: "controls", controls: CONTROLS.noPart });
  assert.equal(first.text, "Select part name to start the process.");
  assert.deepEqual([first.background, first.color, first.border], ["#85c1f3", "black", "#64B5F6"]);
  assert.equal(startUp.type, "startUp");
});

test("the controls follow every change of phase, and only a change of phase", () => {
  const m = machine();
  m.run("partPicked", "partLoaded", "start", "verdict", "reject", "keyboardExit");
  assert.deepEqual(
    m.take().filter((e) => e.type === "controls").map((e) => e.controls),
    ["loadingPart", "ready", "testing", "awaitingRejection", "rejectingByPassword", "awaitingRejection"].map((p) => CONTROLS[p]),
  );
  m.run("scanNotMatched", "testerNotConnected");
  assert.equal(m.take().filter((e) => e.type === "controls").length, 0);
});

test("every phase shows in the station's health as one of its four, and the page hears each phase entered", () => {
  assert.deepEqual(Object.keys(RunCycle.HEALTH_PHASES).sort(), [...PHASES].sort());
  for (const [phase, shown] of Object.entries(RunCycle.HEALTH_PHASES)) {
    assert.ok(["idle", "testing", "waiting_for_scan", "waiting_for_rejection"].includes(shown), phase + ": " + shown);
  }
  const heard = [];
  const m = machine({}, { onPhase: (phase) => heard.push(phase) });
  m.run(...PATHS.storingPass, "passStored");
  assert.deepEqual(heard.map((p) => RunCycle.HEALTH_PHASES[p]),
    ["idle", "idle", "testing", "waiting_for_scan", "waiting_for_scan", "idle"]);
});

test("a picked part: the box empties, and 300 ms later asks for Start; the part loads", () => {
  const m = machine();
  m.run("partPicked");
  const effects = m.take();
  assert.deepEqual(types(effects), ["controls", "showPart", "message", "loadPart"]);
  assert.deepEqual(effects[1], { type: "showPart", name: "PARTA", item: "<li PARTA>" });
  assert.equal(effects[2].text, "");
  assert.equal(effects[2].background, undefined); // the text alone
  m.clock.advance(299);
  assert.deepEqual(m.take(), []);
  m.clock.advance(1);
  const [hint] = m.take();
  assert.deepEqual([hint.text, hint.background, hint.color, hint.border], ["Please click the Start button to begin.", "#2196F3", "black", "#1976D2"]);

  // The tester left its program: polling restarts, only with the cycle input on.
  m.run("programLeft");
  assert.deepEqual(types(m.take()), ["cyclePolling:restart"]);
  const off = machine({ cycleInput: false });
  off.run("partPicked", "programLeft");
  assert.deepEqual(types(off.take()), ["controls", "showPart", "message", "loadPart"]);
});

test("the messages of a manual cycle and of an input-driven one", () => {
  const m = at("ready");
  m.run("start");
  assert.deepEqual(types(m.take()), ["controls", "timer:start", "message", "runCycle"]);
  m.clock.advance(2000);
  assert.deepEqual(messages(m.take()), ["If you want to reject the test process midway, please click the Rejection button."]);

  m.run({ type: "verdict", verdict: "PASS", reply: "TestItem:10", serialNumber: "123456" });
  const pass = m.take();
  assert.deepEqual(types(pass), ["controls", "logVerdict", "showSerial", "printLabel"]);
  assert.deepEqual(pass[1], { type: "logVerdict", line: "(TestItem:10) PASS", verdict: "PASS" });
  m.clock.advance(1999);
  assert.deepEqual(m.take(), []);
  m.clock.advance(1);
  const [scan] = m.take();
  assert.deepEqual([scan.text, scan.background, scan.border], [" SCAN THE LABEL ", "linear-gradient(135deg, #ff9a9e, #fad0c4)", "#ff6f61"]);

  // By the input: polling stops, no timer, no "Process started.", no " SCAN THE LABEL ".
  const input = at("ready");
  input.run("inputHigh");
  assert.deepEqual(types(input.take()), ["controls", "cyclePolling:stop", "runCycle"]);
  input.run({ type: "verdict", verdict: "PASS", reply: "TestItem:10" });
  input.clock.advance(5000);
  assert.deepEqual(messages(input.take()), []);
  assert.equal(input.clock.pending(), 0);
});

test("a cycle that ends early waits for a rejection, with its alert where there is one", () => {
  for (const [type, alert] of [["cycleRefused", "Please select both a valid port and part name."],
    ["noVerdict", "TestItem data not found!"], ["cycleEnded", null]]) {
    const m = at("testing");
    m.run(type);
    assert.equal(m.cycle.phase(), "awaitingRejection", type);
    assert.deepEqual(m.take().filter((e) => e.type === "alert").map((e) => e.text), alert ? [alert] : [], type);
  }
  for (const verdict of ["FAIL", "UNKNOWN"]) {
    const m = at("testing");
    m.run({ type: "verdict", verdict, reply: "r" });
    assert.equal(m.cycle.phase(), "awaitingRejection");
    assert.deepEqual(types(m.take()), ["controls", "logVerdict"]);
    assert.equal(m.cycle.context().serial.text, "");
  }
});

test("a scan that does not match shows Failed, and 2000 ms later WAITING FOR REJECTION", () => {
  const m = at("awaitingLabel");
  m.run("scanNotMatched");
  assert.equal(m.cycle.phase(), "awaitingRejection");
  assert.deepEqual(messages(m.take()), ["Failed"]);
  m.clock.advance(2000);
  const [waiting] = m.take();
  assert.deepEqual([waiting.text, waiting.background, waiting.color, waiting.border],
    ["WAITING FOR REJECTION", "linear-gradient(135deg, #ffcc00, #ff9900)", "black", "#ff9800"]);
  // The label still matches afterwards.
  m.run("scanMatched");
  assert.equal(m.cycle.phase(), "storingPass");
});

test("a matched label: stored, Success, 2000 ms later SELECT PART NAME, counted, the part again", () => {
  const m = at("awaitingLabel");
  m.run("scanMatched");
  assert.deepEqual(types(m.take()), ["controls", "keyboard:hide", "binPolling:stop", "storePass"]);
  m.run("passStored");
  const effects = m.take();
  assert.deepEqual(types(effects), ["controls", "timer:reset", "clearForm", "resetForm", "message", "countPass",
    "clearPartHighlight", "cyclePolling:restart", "reloadPart"]);
  assert.deepEqual(messages(effects), ["Success"]);
  m.clock.advance(2000);
  const [select] = m.take();
  assert.deepEqual([select.text, select.background, select.color, select.border],
    ["SELECT PART NAME", "linear-gradient(135deg, #50e3fa, #1895a8)", "black", "#2196F3"]);
  assert.equal(m.cycle.phase(), "ready");
});

test("a failed report save is told by its popup and the cycle goes on", () => {
  for (const phase of ["storingPass", "clearingByPassword"]) {
    const m = at(phase);
    m.run({ type: "reportSaveFailed", error: "Duplicate entry 'x' for key 'report'" }, "reportSaveFailed");
    assert.deepEqual(m.take().map((e) => [e.type, e.text, e.className, e.displayMs, e.removalDelayMs]), [
      ["popup", "This report already exists.", "error-message", 3000, 500],
      ["popup", "Failed to save report.", "error-message", 3000, 500],
    ]);
    assert.equal(m.cycle.phase(), phase);
  }
});

test("the rejection methods: the password, the bin, or both side by side", () => {
  const modes = {
    password: { password: true, bin: false },
    bin: { password: false, bin: true },
    both: { password: true, bin: true },
  };
  const expected = {
    password: ["rejectingByPassword", ["controls", "timer:pause", "keyboard:open"], "awaitingRejection"],
    bin: ["rejectingByBin", ["controls", "message", "binPolling:restart"], null],
    both: ["rejectingByPassword", ["controls", "message", "binPolling:restart", "timer:pause", "keyboard:open"], "rejectingByBin"],
  };
  for (const [mode, rejection] of Object.entries(modes)) {
    const [phase, effects, afterExit] = expected[mode];
    const m = at("awaitingRejection", { rejection });
    m.run("reject");
    assert.equal(m.cycle.phase(), phase, mode);
    assert.deepEqual(types(m.take()), effects, mode);
    if (afterExit) {
      // Exit, a refused password and a failed check all go back to waiting, Reject enabled.
      m.run("keyboardExit");
      assert.equal(m.cycle.phase(), afterExit, mode);
      m.run("reject", "keyboardOk", { type: "passwordChecked", role: "Operator" });
      assert.equal(m.cycle.phase(), afterExit, mode);
      m.run("reject", "keyboardOk", "passwordCheckFailed");
      assert.equal(m.cycle.phase(), afterExit, mode);
    }
    if (rejection.bin) {
      m.run("reject", "binHigh");
      assert.equal(m.cycle.phase(), "clearingByBin", mode);
    }
  }
  // Bin mode: a second tap shows the message again and restarts the polling.
  const bin = at("awaitingRejection", { rejection: modes.bin });
  bin.run("reject");
  bin.take();
  bin.run("reject");
  assert.deepEqual(types(bin.take()), ["message", "binPolling:restart"]);
});

test("the password prompt shows 2000 ms after the Reject tap that opened the keyboard, once", () => {
  const m = at("awaitingRejection", { rejection: { password: true, bin: true } });
  m.run("reject", "keyboardExit");
  m.clock.advance(1500);
  m.run("reject"); // the prompt waits 2000 ms from this tap
  m.clock.advance(1999);
  assert.deepEqual(messages(m.take()), ["WAITING FOR REJECTION", "WAITING FOR REJECTION"]);
  m.clock.advance(1);
  const [prompt] = m.take();
  assert.deepEqual([prompt.text, prompt.background, prompt.color, prompt.border],
    ["Enter a valid password to reject the cycle process.", "#FFEB3B", "black", "#FBC02D"]);
});

test("Admin and QC passwords clear the cycle; any other role is refused", () => {
  for (const role of ["Admin", "QC", "Operator", "Supervisor", "admin", "qc", ""]) {
    const m = at("checkingPassword");
    m.run({ type: "passwordChecked", role });
    const accepted = role === "Admin" || role === "QC";
    assert.equal(m.cycle.phase(), accepted ? "clearingByPassword" : "awaitingRejection", role);
    const effects = m.take();
    if (accepted) {
      assert.deepEqual(types(effects), ["controls", "keyboard:hide", "binPolling:stop", "storeFail"]);
    } else {
      assert.deepEqual(effects.filter((e) => e.type === "alert").map((e) => e.text), ["Incorrect password."]);
    }
  }
  const failed = at("checkingPassword");
  failed.run("passwordCheckFailed");
  assert.deepEqual(failed.take().slice(1), [{ type: "message", id: "rejectionFailed", text: "Rejection failed." }]);
  // Locked out after too many wrong passwords: the station's text, how long to wait, is shown instead.
  const locked = at("checkingPassword");
  locked.run({ type: "passwordCheckFailed", lockedOut: "Too many wrong passwords: try again in 30 s." });
  assert.deepEqual(locked.take().slice(1).map((e) => [e.id, e.text]), [["lockedOut", "Too many wrong passwords: try again in 30 s."]]);
});

test("a bin rejection names the bin as approver; a password rejection leaves it to the station", () => {
  const approvals = (m) => m.take().filter((e) => e.type === "storeFail").map((e) => e.approvedBy);
  const byBin = machine({ rejection: { password: false, bin: true } });
  byBin.run("partPicked", "partLoaded", "start", "verdict", "reject", "binHigh");
  assert.deepEqual(approvals(byBin), ["rejection bin"]);
  const byPassword = machine({ rejection: { password: true, bin: true } });
  byPassword.run("partPicked", "partLoaded", "start", "verdict", "reject", "keyboardOk", "passwordChecked");
  assert.deepEqual(approvals(byPassword), [""]);
});

test("a FAIL report names the label only when its own cycle printed one", () => {
  const PASS = { type: "verdict", verdict: "PASS", reply: "TestItem:10" };
  const storedFail = (m) => m.take().filter((e) => e.type === "storeFail").map((e) => e.withLabel);
  const cases = [
    // [label, rejection, events after the part is ready, withLabel]
    ["a FAIL verdict prints none", { password: true, bin: false }, ["start", "verdict", "reject", "keyboardOk", "passwordChecked"], false],
    ["a PASS whose label failed its scan", { password: true, bin: false }, ["start", PASS, "scanNotMatched", "reject", "keyboardOk", "passwordChecked"], true],
    ["a PASS rejected by the bin", { password: false, bin: true }, ["start", PASS, "reject", "binHigh"], true],
    ["a PASS verdict during a rejection", { password: true, bin: false }, ["start", "reject", PASS, "keyboardOk", "passwordChecked"], true],
  ];
  for (const [label, rejection, events, withLabel] of cases) {
    const m = machine({ rejection });
    m.run("partPicked", "partLoaded", ...events);
    assert.deepEqual(storedFail(m), [withLabel], label);
  }
  // The label of a stored PASS is not the next cycle's.
  const next = machine();
  next.run("partPicked", "partLoaded", "start", PASS, "scanMatched", "passStored", "partLoaded");
  next.run("start", "verdict", "reject", "keyboardOk", "passwordChecked");
  assert.deepEqual(storedFail(next), [false]);
});

test("a completed rejection: the form reset, the timer at 0, no part, and its message", () => {
  const password = at("clearingByPassword");
  password.run("failStored");
  const effects = password.take();
  assert.deepEqual(types(effects), ["controls", "clearForm", "resetForm", "timer:reset", "cyclePolling:stop", "message"]);
  assert.deepEqual(messages(effects), ["SELECT PART NAME"]);
  password.clock.advance(2000);
  assert.deepEqual(password.take(), [{ type: "clearFrame" }]);

  const bin = at("awaitingRejection", { rejection: { password: false, bin: true } });
  bin.run("reject", "binHigh");
  bin.take();
  bin.run("failStored");
  const binEffects = bin.take();
  assert.deepEqual(types(binEffects), ["controls", "timer:reset", "cyclePolling:stop", "message", "clearForm", "resetForm"]);
  assert.deepEqual(binEffects[3], { type: "message", id: "rejectionSuccessful", text: "Rejection successful." });
  assert.equal(bin.cycle.phase(), "noPart");
});

test("the port and program-load messages, in any phase", () => {
  const m = at("testing");
  m.run("testerNotConnected", "programLoadFailed");
  const [port, load] = m.take();
  assert.deepEqual([port.text, port.background, port.color, port.border], ["Port Not Connected", "#F44336", "#FFFFFF", "#D32F2F"]);
  assert.deepEqual([load.text, load.background, load.color, load.border], ["Error in write_and_read:", undefined, "black", "#2196F3"]);
});

test("what start-up and the jobs read goes into the context or onto the page, in any phase", () => {
  const m = at("testing");
  m.run("userRead", "portRead", "settingsRead", "printerRead", "partDetailsRead", "partNamesRead", "countsRead", "labelSent");
  const context = m.cycle.context();
  assert.deepEqual([context.userName, context.port, context.cyclePin, context.binPin, context.printerSize, context.part],
    ["ada", "/dev/tester", "1", "2", "Size 1", { partNo: "P1", wo: "W3", fc: "F2" }]);
  assert.deepEqual(m.take(), [
    { type: "fillPartList", names: ["PARTA", "PARTB"] },
    { type: "showCounts", counts: { pass: 4, fail: 1 } },
    { type: "focusScan" },
  ]);
  assert.equal(m.cycle.phase(), "testing");
});

test("the cycle's data: its part, the verdict's log line, stamp and serial, cleared with the form", () => {
  const m = at("ready");
  m.run({ type: "start", partName: "PARTA" });
  assert.deepEqual([m.cycle.context().partName, m.cycle.context().stamp], ["PARTA", null]);
  // The details the serial names are those read by the time of the verdict.
  m.run("partDetailsRead", { type: "verdict", verdict: "PASS", reply: "TestItem:10", serialNumber: "123456" });
  const context = m.cycle.context();
  assert.equal(context.logLine, "(TestItem:10) PASS");
  assert.deepEqual(context.stamp, { date: "2027-01-05", time: VERDICT_AT.toLocaleTimeString(), shift: "B" });
  assert.deepEqual(context.serial, { number: "123456", text: "P1F2W305-01-2027123456", labelDate: "05-01-2027" });
  assert.deepEqual(m.take().find((e) => e.type === "showSerial"), { type: "showSerial", text: "P1F2W305-01-2027123456" });

  m.run("scanMatched", "passStored");
  assert.deepEqual([m.cycle.context().serial.text, m.cycle.context().logLine], ["", ""]);
  // The next cycle has no stamp of its own until its verdict: its report is stamped when stored.
  m.run("partLoaded", "start");
  assert.equal(m.cycle.context().stamp, null);

  // An edited part field's job resets the form in whatever phase it ends.
  const edited = at("awaitingLabel");
  edited.run("editedPartLeft");
  assert.deepEqual(types(edited.take()), ["clearForm", "resetForm"]);
  assert.equal(edited.cycle.context().serial.text, "");
});

test("a job may end only with the events its transition declares", async () => {
  let emit;
  const m = machine({}, { jobs: { loadPart: (job, context, jobEmit) => { emit = jobEmit; return Promise.resolve(); } } });
  m.run("partPicked");
  const [loadPart] = m.take().filter((e) => e.type === "loadPart");
  assert.deepEqual(loadPart.ends, ["programLeft", "partDetailsRead", "programLoadFailed", "countsRead", "partLoaded"]);
  await emit({ type: "partLoaded" });
  assert.equal(m.cycle.phase(), "ready");
  assert.throws(() => emit({ type: "verdict" }), /the job loadPart ended with "verdict", which it does not declare/);
  assert.equal(m.cycle.phase(), "ready");
});

test("events run to completion: one raised while effects are carried out waits its turn", () => {
  const order = [];
  const cycle = RunCycle.createRunCycle({
    perform: (effect) => {
      order.push(effect.type);
    },
    runJob: (job, context, emit) => {
      order.push(job.type);
      if (job.type === "runCycle") {
        emit({ type: "cycleRefused" }); // the cycle's first check answers at once
        order.push("dispatched");
      }
      return Promise.resolve();
    },
    clock: fakeClock(),
  });
  cycle.dispatch(event("partPicked"));
  cycle.dispatch({ type: "partLoaded" });
  order.length = 0;
  cycle.dispatch(event("start"));
  assert.deepEqual(order, ["controls", "timer", "message", "runCycle", "dispatched", "controls", "alert"]);
  assert.equal(cycle.phase(), "awaitingRejection");
});

test("dispatch settles once the jobs its event started have finished", async () => {
  let finish;
  const m = machine({}, { jobs: { storeFail: () => new Promise((resolve) => { finish = resolve; }) } });
  m.run(...PATHS.awaitingRejection);
  m.cycle.dispatch({ type: "reject" });
  m.cycle.dispatch({ type: "keyboardOk", text: "qcpw" });
  let settled = false;
  const done = m.cycle.dispatch({ type: "passwordChecked", role: "QC" }).then(() => { settled = true; });
  await new Promise(setImmediate);
  assert.equal(settled, false);
  finish();
  await done;
  assert.equal(settled, true);
});

// ---- Interleavings that once went wrong on the page: each row shows it cannot recur ----------

test("mended: a cycle begun while a part loads keeps Start, Logout and the part field locked", () => {
  // The cycle input already high when a part is picked: the test starts before the part has loaded.
  const picked = at("loadingPart");
  picked.run("programLeft", "inputHigh", "partLoaded");
  assert.equal(picked.cycle.phase(), "testing");
  assert.deepEqual(picked.cycle.controls(), CONTROLS.testing);
  // Start tapped the moment a matched label enabled it, while the part loads again.
  const matched = at("storingPass");
  matched.run("passStored", "start", "partLoaded");
  assert.equal(matched.cycle.phase(), "testing");
  assert.deepEqual(matched.cycle.controls(), CONTROLS.testing);
});

test("mended: a part list left open when a cycle locked the part field takes no tap", () => {
  const m = at("testing");
  m.run("partPicked");
  assert.deepEqual(m.take(), []);
});

test("mended: Reject tapped again while a bin rejection is stored stores nothing more", () => {
  const m = at("awaitingRejection", { rejection: { password: false, bin: true } });
  m.run("reject", "binHigh", "reject", "binHigh", "reject");
  assert.equal(m.cycle.phase(), "clearingByBin");
  assert.equal(m.cycle.controls().reject, false);
  assert.equal(m.take().filter((e) => e.type === "storeFail").length, 1);
});

test("mended: in password mode Reject opens the keyboard whoever is logged in, once the user is known", () => {
  const unknown = at("awaitingRejection", { userKnown: false });
  unknown.run("reject");
  assert.deepEqual(unknown.take(), []);
  unknown.run("loggedUserFound", "reject");
  assert.equal(unknown.cycle.phase(), "rejectingByPassword");
  assert.ok(types(unknown.take()).includes("keyboard:open"));
});

test("mended: the cycle-start input begins no test while a cycle is in progress", () => {
  for (const phase of PHASES.slice(PHASES.indexOf("testing"))) {
    assert.equal(transition(phase, event("inputHigh"), CONTEXT), null, phase);
  }
  // Polling goes on during a manual cycle, so the input starts the next cycle once this one is clear.
  const m = at("testing");
  m.run("inputHigh");
  assert.deepEqual(m.take(), []);
});

test("mended: a completed rejection stops the cycle-start polling, and no part takes the input", () => {
  for (const phase of ["clearingByPassword", "clearingByBin"]) {
    assert.ok(types(transition(phase, event("failStored"), CONTEXT).effects).includes("cyclePolling:stop"), phase);
  }
  assert.equal(transition("noPart", event("inputHigh"), CONTEXT), null);
});

test("mended: every way a cycle is cleared resets the form, so no log line outlives its cycle", () => {
  assert.ok(types(transition("storingPass", event("passStored"), CONTEXT).effects).includes("resetForm"));
  assert.ok(types(transition("clearingByPassword", event("failStored"), CONTEXT).effects).includes("resetForm"));
  assert.ok(types(transition("clearingByBin", event("failStored"), CONTEXT).effects).includes("resetForm"));
});

test("mended: nothing taps or scans into a report while one is being stored", () => {
  for (const phase of ["storingPass", "clearingByPassword", "clearingByBin"]) {
    for (const type of ["reject", "start", "scanMatched", "scanNotMatched", "binHigh", "passwordChecked", "verdict", "partPicked"]) {
      assert.equal(transition(phase, event(type), CONTEXT), null, type + " in " + phase);
    }
    assert.equal(CONTROLS[phase].reject, false, phase);
  }
});

test("mended: a scan with no cycle open shows nothing and opens no Reject (an empty scan never matches)", () => {
  for (const phase of ["noPart", "loadingPart", "ready"]) {
    const m = at(phase);
    m.take();
    m.run("scanNotMatched");
    assert.equal(m.cycle.phase(), phase);
    m.clock.advance(2000);
    assert.deepEqual(messages(m.take()), []);
    assert.equal(m.cycle.controls().reject, false);
  }
});

test("mended: a stored PASS waits for no rejection, though the label's own symbols failed before its Enter", () => {
  const m = at("awaitingLabel");
  m.run("scanNotMatched", "scanNotMatched", "scanMatched", "passStored");
  m.clock.advance(5000);
  assert.deepEqual(messages(m.take()), ["Failed", "Failed", "Success", "SELECT PART NAME"]);
  // The rest of a label scanned twice finds no cycle open.
  m.run("scanNotMatched");
  m.clock.advance(2000);
  assert.deepEqual(messages(m.take()), []);
  assert.equal(m.cycle.phase(), "ready");
});

test("mended: an edited part field starts over with no part chosen, and the input waits for one", () => {
  const m = at("ready");
  m.run("fieldEdited", "inputHigh", "start");
  assert.equal(m.cycle.phase(), "noPart");
  assert.deepEqual(types(m.take()), ["controls", "cyclePolling:stop", "editPart"]);
});
