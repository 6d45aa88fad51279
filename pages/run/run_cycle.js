// The run page's test cycle as a state machine, without the DOM.
//
// The page (run.js) turns taps, key presses and input reads into events and hands them to the
// machine. The machine moves from phase to phase and answers with effects that the page carries
// out: the controls enabled in the new phase (one table, CONTROLS), process-box messages (some of
// them later: the machine schedules those through the clock the page hands in), the cycle timer,
// the input polling, the keyboard, dialogs, what the form shows, and jobs: command sequences
// (run_jobs.js) whose outcomes come back as events. Each transition that starts a job names the
// events the job may end with; a job that raises any other is a fault. An event that a phase does
// not list is ignored; that is what keeps a second Start, a Reject during a store or a part load
// that ends mid-test from changing anything.
//
// The machine's context holds what the cycle knows: the settings read at start-up, the chosen
// part's details, and the cycle's own data (its part, serial, log line and report stamp).
//
// A module: run.js and Node's tests import it.
import { RunRules as Rules } from "./run_rules.js";

export const RunCycle = (() => {
  const MESSAGE_DELAY_MS = 2000;
  const START_HINT_DELAY_MS = 300;

  // ---- Phases and their controls ----------------------------------------------------------------

  // Which controls are enabled in each phase: the page sets them from here alone.
  const CONTROL_ROWS = {
    // [Start, Reject, Logout, part field]
    noPart: [false, false, true, true], // page load; a cycle cleared by a rejection; an edited part field
    loadingPart: [false, false, true, true], // a part picked with none chosen is loading
    ready: [true, false, true, true], // a part is chosen (it may be loading again)
    testing: [false, true, false, false], // the tester runs the cycle's test
    awaitingLabel: [false, true, false, false], // PASS: the label's scan is awaited
    awaitingRejection: [false, true, false, false], // FAIL, UNKNOWN, an early end or a failed scan
    rejectingByPassword: [false, false, false, false], // the keyboard waits for a password
    checkingPassword: [false, false, false, false], // the typed password is being checked
    rejectingByBin: [false, true, false, false], // the rejection-bin input is polled
    storingPass: [false, false, false, false], // a matched label's report is being stored
    clearingByPassword: [false, false, false, false], // an accepted rejection is being stored
    clearingByBin: [false, false, false, false], // a bin rejection is being stored
  };

  const CONTROLS = Object.fromEntries(
    Object.entries(CONTROL_ROWS).map(([phase, [start, reject, logout, partField]]) => [
      phase,
      Object.freeze({ start, reject, logout, partField }),
    ]),
  );

  const PHASES = Object.keys(CONTROLS);

  // What the station's health file says of each phase: where a plant's monitoring sees the cycle.
  const HEALTH_PHASES = Object.freeze({
    noPart: "idle",
    loadingPart: "idle",
    ready: "idle",
    testing: "testing",
    awaitingLabel: "waiting_for_scan",
    storingPass: "waiting_for_scan",
    awaitingRejection: "waiting_for_rejection",
    rejectingByPassword: "waiting_for_rejection",
    checkingPassword: "waiting_for_rejection",
    rejectingByBin: "waiting_for_rejection",
    clearingByPassword: "waiting_for_rejection",
    clearingByBin: "waiting_for_rejection",
  });

  // ---- Process-box messages ---------------------------------------------------------------------
  // A message with a background is drawn whole (applyStyles); one with only a text colour and a
  // border keeps the background it finds; one with only a text changes the text alone.

  const gradient = (from, to) => "linear-gradient(135deg, " + from + ", " + to + ")";

  const MESSAGES = {
    selectPartToStart: { text: "Select part name to start the process.", background: "#85c1f3", color: "black", border: "#64B5F6" },
    emptied: { text: "" },
    clickStart: { text: "Please click the Start button to begin.", background: "#2196F3", color: "black", border: "#1976D2" },
    portNotConnected: { text: "Port Not Connected", background: "#F44336", color: "#FFFFFF", border: "#D32F2F" },
    programLoadFailed: { text: "Error in write_and_read:", color: "black", border: "#2196F3" },
    processStarted: { text: "Process started.", background: "#4CAF50", color: "black", border: "#388E3C" },
    rejectHint: {
      text: "If you want to reject the test process midway, please click the Rejection button.",
      background: "#FFC107", color: "black", border: "#FFA000",
    },
    scanTheLabel: { text: " SCAN THE LABEL ", background: gradient("#ff9a9e", "#fad0c4"), color: "black", border: "#ff6f61" },
    success: { text: "Success", background: gradient("rgb(33, 145, 48)", "rgb(0, 101, 0)"), color: "white", border: "#2ecc71" },
    // show_msg's look: its gradient, black text, the border #2196F3.
    selectPartName: { text: "SELECT PART NAME", background: gradient("#50e3fa", "#1895a8"), color: "black", border: "#2196F3" },
    failed: { text: "Failed", background: gradient("#f85858", "#ce2a1b"), color: "white", border: "#d32f2f" },
    waitingForRejection: { text: "WAITING FOR REJECTION", background: gradient("#ffcc00", "#ff9900"), color: "black", border: "#ff9800" },
    passwordPrompt: { text: "Enter a valid password to reject the cycle process.", background: "#FFEB3B", color: "black", border: "#FBC02D" },
    rejectionFailed: { text: "Rejection failed." },
    // After too many wrong passwords the station says how long to wait; the text is the station's.
    lockedOut: { text: "", background: "#F44336", color: "#FFFFFF", border: "#D32F2F" },
    rejectionSuccessful: { text: "Rejection successful." },
  };

  // ---- Effects ----------------------------------------------------------------------------------

  const message = (id) => ({ type: "message", id, ...MESSAGES[id] });
  const later = (ms, effect, name) => (name ? { type: "later", ms, effect, name } : { type: "later", ms, effect });
  const timer = (action) => ({ type: "timer", action }); // "start" from 0, "pause", "reset" to 0
  const cyclePolling = (action) => ({ type: "cyclePolling", action }); // "restart" or "stop"
  const binPolling = (action) => ({ type: "binPolling", action });
  const keyboard = (action) => ({ type: "keyboard", action }); // "open" or "hide"
  const alertBox = (text) => ({ type: "alert", text });
  // A job and the events it may end with.
  const job = (type, fields, ends) => ({ type, ...fields, ends });

  // Stops whatever a Reject tap or a failed scan started, once the cycle is cleared by any means: a
  // cleared cycle waits for no rejection.
  const endRejection = () => [
    keyboard("hide"),
    binPolling("stop"),
    { type: "cancelLater", name: "passwordPrompt" },
    { type: "cancelLater", name: "waitingForRejection" },
  ];

  // The form empties and the tester leaves its program (":KEY EXIT"); nothing waits for it.
  const NO_SERIAL = Object.freeze({ number: "", text: "", labelDate: "" });
  const resetForm = () => [{ type: "clearForm" }, job("resetForm", {}, [])];
  const FORM_CLEARED = { serial: NO_SERIAL, logLine: "" };

  // ---- Transitions ------------------------------------------------------------------------------
  // Each handler gets the event and the context and returns [next phase, effects, context
  // changes], or null when a guard refuses the event.

  const go = (phase, effects = [], context = {}) => [phase, effects, context];

  // The tester leaves its program ("KEY EXIT"), then the part's details, program and counts load.
  function pickPart(next) {
    return (event) => go(next, [
      { type: "showPart", name: event.name, item: event.item },
      message("emptied"),
      later(START_HINT_DELAY_MS, message("clickStart")),
      job("loadPart", { name: event.name }, ["programLeft", "partDetailsRead", "programLoadFailed", "countsRead", "partLoaded"]),
    ]);
  }

  function restartCyclePolling(context) {
    return context.cycleInput ? [cyclePolling("restart")] : [];
  }

  // A committed edit of the part field starts over with no part chosen: the edited name's counts,
  // "KEY EXIT", and then the form resets (editedPartLeft).
  const editPart = (event) => go("noPart", [cyclePolling("stop"), job("editPart", { text: event.text }, ["countsRead", "editedPartLeft"])]);
  const logout = (event, context, phase) => go(phase, [{ type: "confirmLogout" }]);

  // A cycle tests the part its field reads as it begins; it has no verdict, label or stamp yet.
  const newCycle = (event, manual) => ({ partName: event.partName, manual, labelPrinted: false, stamp: null });
  // One test; it ends with the verdict, or with why there is none.
  const runTest = (fields) => job("runCycle", fields, ["cycleRefused", "cycleEnded", "noVerdict", "verdict"]);

  const startByButton = (event) => go("testing", [
    timer("start"),
    message("processStarted"),
    later(MESSAGE_DELAY_MS, message("rejectHint")),
    runTest({ manual: true }),
  ], newCycle(event, true));

  // The input begins no test while the scan field holds text that is not the cycle's label.
  const startByInput = (event) => go("testing", [cyclePolling("stop"), runTest({ manual: false, scanned: event.scanned })], newCycle(event, false));

  // What a verdict leaves in the cycle: its log line, the report's stamp (the verdict's time) and,
  // for a PASS, the serial of the label it prints, which the report then names.
  function verdictData(event, context) {
    const data = { logLine: Rules.logLine(event.reply, event.verdict), stamp: Rules.reportStamp(event.at) };
    if (event.verdict === "PASS") {
      data.serial = {
        number: event.serialNumber,
        text: Rules.serialText(context.part, event.at, event.serialNumber),
        labelDate: Rules.labelDate(event.at),
      };
      data.labelPrinted = true;
    }
    return data;
  }

  // The verdict of the cycle's test: in testing (or while waiting, once a rejection begun mid-test
  // was left) it sets what the cycle waits for; during a rejection it is logged and labelled and
  // the rejection goes on.
  function verdictTaken(next) {
    return (event, context, phase) => {
      const data = verdictData(event, context);
      const effects = [{ type: "logVerdict", line: data.logLine, verdict: event.verdict }];
      if (event.verdict === "PASS") {
        effects.push({ type: "showSerial", text: data.serial.text });
        if (context.manual) {
          effects.push(later(MESSAGE_DELAY_MS, message("scanTheLabel")));
        }
        effects.push(job("printLabel", {}, ["labelSent"]));
      }
      return go(next(event, phase), effects, data);
    };
  }
  const verdictSetsWait = verdictTaken((event) => (event.verdict === "PASS" ? "awaitingLabel" : "awaitingRejection"));
  const verdictDuringRejection = verdictTaken((event, phase) => phase);
  const noVerdict = (next) => (event, context, phase) => go(next || phase, [alertBox("TestItem data not found!")]);

  // "KEY EXIT", then the PASS report.
  const scanMatched = () => go("storingPass", [...endRejection(), job("storePass", {}, ["reportSaveFailed", "passStored"])]);
  // The label's own symbols fail before its Enter matches: the match cancels their wait message.
  const failedScan = () => [message("failed"), later(MESSAGE_DELAY_MS, message("waitingForRejection"), "waitingForRejection")];
  const scanFailedTo = (next) => (event, context, phase) => go(next || phase, failedScan());

  // Reject: the bin is polled, the keyboard opens for the password, or both (the first to complete
  // clears the cycle). Nothing while the logged-in user is unknown.
  function reject(event, context) {
    if (!context.userKnown) {
      return null;
    }
    const effects = [];
    if (context.rejection.bin) {
      effects.push(message("waitingForRejection"), binPolling("restart"));
    }
    if (context.rejection.password) {
      effects.push(timer("pause"), later(MESSAGE_DELAY_MS, message("passwordPrompt"), "passwordPrompt"), keyboard("open"));
    }
    return go(context.rejection.password ? "rejectingByPassword" : "rejectingByBin", effects);
  }

  // A password rejection that did not clear the cycle: back to waiting, with the bin still polled
  // when both methods are on.
  const waitingAgain = (context) => (context.rejection.bin ? "rejectingByBin" : "awaitingRejection");

  // The FAIL report, naming the label when the cycle printed one and who approved the rejection,
  // then the fail counted. A rejection by password names no approver here: the station knows whose
  // password it accepted and records that user.
  const BIN_APPROVAL = "rejection bin";
  const storeFail = (context, approvedBy = "") =>
    job("storeFail", { withLabel: context.labelPrinted, approvedBy }, ["reportSaveFailed", "countsRead", "failStored"]);

  function passwordChecked(event, context) {
    if (event.role === "Admin" || event.role === "QC") {
      return go("clearingByPassword", [...endRejection(), storeFail(context)]);
    }
    return go(waitingAgain(context), [alertBox("Incorrect password.")]);
  }

  const binHigh = (event, context) => go("clearingByBin", [...endRejection(), storeFail(context, BIN_APPROVAL)]);

  function reportSaveFailed(event, context, phase) {
    const text = String(event.error).includes("Duplicate entry") ? "This report already exists." : "Failed to save report.";
    return go(phase, [{ type: "popup", text, className: "error-message", displayMs: 3000, removalDelayMs: 500 }]);
  }

  const TRANSITIONS = {
    // With no cycle open there is no label to check: a scan (the rest of a label scanned twice, a
    // stray Enter) shows nothing and opens no Reject, since a rejection now would store a FAIL
    // report for a part that was never tested.
    noPart: {
      partPicked: pickPart("loadingPart"),
      fieldEdited: editPart,
      logout,
    },
    loadingPart: {
      partPicked: pickPart("loadingPart"),
      programLeft: (event, context) => go("loadingPart", restartCyclePolling(context)),
      partLoaded: () => go("ready"),
      inputHigh: startByInput,
      fieldEdited: editPart,
      logout,
    },
    ready: {
      partPicked: pickPart("ready"),
      programLeft: (event, context) => go("ready", restartCyclePolling(context)),
      start: startByButton,
      inputHigh: startByInput,
      fieldEdited: editPart,
      logout,
    },
    testing: {
      verdict: verdictSetsWait,
      cycleRefused: () => go("awaitingRejection", [alertBox("Please select both a valid port and part name.")]),
      cycleEnded: () => go("awaitingRejection"),
      noVerdict: noVerdict("awaitingRejection"),
      scanNotMatched: scanFailedTo(),
      reject,
    },
    awaitingLabel: {
      scanMatched,
      scanNotMatched: scanFailedTo("awaitingRejection"),
      reject,
    },
    awaitingRejection: {
      verdict: verdictSetsWait,
      noVerdict: noVerdict(),
      scanMatched, // a label that failed a scan still matches later
      scanNotMatched: scanFailedTo(),
      reject,
    },
    rejectingByPassword: {
      verdict: verdictDuringRejection,
      noVerdict: noVerdict(),
      scanMatched,
      scanNotMatched: scanFailedTo(),
      keyboardOk: (event) => go("checkingPassword", [
        timer("pause"),
        job("verifyPassword", { text: event.text }, ["passwordChecked", "passwordCheckFailed"]),
      ]),
      keyboardExit: (event, context) => go(waitingAgain(context)),
      binHigh,
    },
    checkingPassword: {
      verdict: verdictDuringRejection,
      noVerdict: noVerdict(),
      scanMatched,
      scanNotMatched: scanFailedTo(),
      passwordChecked,
      passwordCheckFailed: (event, context) => go(waitingAgain(context), [
        event.lockedOut ? { ...message("lockedOut"), text: event.lockedOut } : message("rejectionFailed"),
      ]),
      binHigh,
    },
    rejectingByBin: {
      verdict: verdictDuringRejection,
      noVerdict: noVerdict(),
      scanMatched,
      scanNotMatched: scanFailedTo(),
      reject,
      binHigh,
    },
    storingPass: {
      reportSaveFailed,
      // The pass counted, and the same part loaded again (its details, program and counts).
      passStored: (event, context) => go("ready", [
        timer("reset"),
        ...resetForm(),
        message("success"),
        later(MESSAGE_DELAY_MS, message("selectPartName")),
        job("countPass", {}, ["countsRead"]),
        { type: "clearPartHighlight" },
        ...restartCyclePolling(context),
        job("reloadPart", {}, ["partDetailsRead", "countsRead", "partLoaded"]),
      ], FORM_CLEARED),
    },
    clearingByPassword: {
      reportSaveFailed,
      failStored: () => go("noPart", [
        ...resetForm(),
        timer("reset"),
        cyclePolling("stop"),
        message("selectPartName"),
        later(MESSAGE_DELAY_MS, { type: "clearFrame" }),
      ], FORM_CLEARED),
    },
    clearingByBin: {
      reportSaveFailed,
      failStored: () => go("noPart", [timer("reset"), cyclePolling("stop"), message("rejectionSuccessful"), ...resetForm()], FORM_CLEARED),
    },
  };

  const learn = (changes) => (event, context, phase) => go(phase, [], changes(event));
  const show = (effect) => (event, context, phase) => go(phase, [effect(event)]);

  // Taken in every phase: what start-up reads, what the jobs read for the form, and messages about
  // the tester's port and program.
  const EVERY_PHASE = {
    userRead: learn((event) => ({ userName: event.name })),
    loggedUserFound: learn(() => ({ userKnown: true })),
    portRead: learn((event) => ({ port: event.port })),
    settingsRead: learn((event) => ({ cycleInput: event.cycleInput, rejection: event.rejection, cyclePin: event.cyclePin, binPin: event.binPin })),
    printerRead: learn((event) => ({ printerSize: event.size })),
    partNamesRead: show((event) => ({ type: "fillPartList", names: event.names })),
    partDetailsRead: learn((event) => ({ part: event.part })),
    countsRead: show((event) => ({ type: "showCounts", counts: event.counts })),
    labelSent: show(() => ({ type: "focusScan" })),
    editedPartLeft: (event, context, phase) => go(phase, resetForm(), FORM_CLEARED),
    testerNotConnected: show(() => message("portNotConnected")),
    programLoadFailed: show(() => message("programLoadFailed")),
  };

  // Every event some phase takes; the machine refuses any other (a misspelt one).
  const EVENTS = [...new Set([...Object.keys(EVERY_PHASE), ...PHASES.flatMap((phase) => Object.keys(TRANSITIONS[phase]))])];

  const INITIAL_CONTEXT = Object.freeze({
    // Read at start-up
    port: "", // the tester's
    cycleInput: false,
    cyclePin: "",
    binPin: "",
    rejection: Object.freeze({ password: true, bin: false }),
    printerSize: "1",
    userName: "", // named in reports
    userKnown: false, // Reject does nothing until then
    // The chosen part's details, as last read
    part: Object.freeze({ partNo: "", wo: "", fc: "" }),
    // The cycle
    partName: "",
    manual: false,
    labelPrinted: false, // whether this cycle printed a label
    serial: NO_SERIAL, // of the label it printed
    logLine: "",
    stamp: null, // the report's date, time and shift: its verdict's
  });

  // The page as it opens: no part chosen; start-up reads the settings, the user and the part list.
  const OPENING = [
    message("selectPartToStart"),
    job("startUp", {}, ["loggedUserFound", "userRead", "portRead", "testerNotConnected", "settingsRead", "printerRead", "partNamesRead"]),
  ];

  // The pure step: what `event` does in `phase` with `context`, as { phase, effects, context }, or
  // null when the phase ignores it.
  function transition(phase, event, context) {
    if (!EVENTS.includes(event.type)) {
      throw new Error("run cycle: unknown event " + JSON.stringify(event.type));
    }
    const handler = TRANSITIONS[phase][event.type] || EVERY_PHASE[event.type];
    const outcome = handler ? handler(event, context, phase) : null;
    if (!outcome) {
      return null;
    }
    const [next, effects, changes] = outcome;
    return { phase: next, effects, context: { ...context, ...changes } };
  }

  // The machine in use. `perform(effect)` carries out an effect; `runJob(job, context, emit)` runs
  // a job with the context it starts in and returns its promise, `emit(event)` dispatching the
  // events the job declares; `clock.later(ms, fn)` returns a handle that `clock.cancel(handle)`
  // stops. Events run to completion in arrival order: one dispatched while another's effects are
  // carried out waits for them. dispatch returns a promise that settles when the jobs the event
  // started are done; it rejects when one fails (a job catches its commands' failures, so that is
  // a fault, such as an event the job does not declare).
  // `onPhase(phase)`, when given, hears each phase the machine enters.
  function createRunCycle({ perform, runJob, clock, onPhase = () => {} }) {
    let phase = "noPart";
    let context = INITIAL_CONTEXT;
    const queue = [];
    let running = false;
    const named = new Map();

    function cancelNamed(name) {
      if (named.has(name)) {
        clock.cancel(named.get(name));
        named.delete(name);
      }
    }

    function emitFor(job) {
      return (event) => {
        if (!job.ends.includes(event.type)) {
          throw new Error("run cycle: the job " + job.type + " ended with " + JSON.stringify(event.type) + ", which it does not declare");
        }
        return dispatch(event);
      };
    }

    function carryOut(effect, started) {
      if (effect.ends) {
        started.push(runJob(effect, context, emitFor(effect)));
      } else if (effect.type === "later") {
        if (effect.name) {
          cancelNamed(effect.name);
        }
        const handle = clock.later(effect.ms, () => {
          if (effect.name) {
            named.delete(effect.name);
          }
          carryOut(effect.effect, []);
        });
        if (effect.name) {
          named.set(effect.name, handle);
        }
      } else if (effect.type === "cancelLater") {
        cancelNamed(effect.name);
      } else {
        perform(effect);
      }
    }

    function step(event) {
      const outcome = transition(phase, event, context);
      if (!outcome) {
        return [];
      }
      const entered = outcome.phase !== phase;
      phase = outcome.phase;
      context = outcome.context;
      const started = [];
      if (entered) {
        perform({ type: "controls", controls: CONTROLS[phase] });
        onPhase(phase);
      }
      outcome.effects.forEach((effect) => carryOut(effect, started));
      return started;
    }

    function dispatch(event) {
      let settle;
      const done = new Promise((resolve) => {
        settle = resolve;
      });
      queue.push({ event, settle });
      if (running) {
        return done;
      }
      running = true;
      let failure = null;
      while (queue.length > 0) {
        const next = queue.shift();
        try {
          next.settle(Promise.all(step(next.event)));
        } catch (error) {
          // A fault in carrying out one event's effects leaves the events after it their turn.
          next.settle();
          failure = failure || error;
        }
      }
      running = false;
      if (failure) {
        throw failure;
      }
      return done;
    }

    function start() {
      perform({ type: "controls", controls: CONTROLS[phase] });
      OPENING.forEach((effect) => carryOut(effect, []));
    }

    return {
      start,
      dispatch,
      phase: () => phase,
      controls: () => CONTROLS[phase],
      context: () => context,
    };
  }

  return { PHASES, HEALTH_PHASES, EVENTS, CONTROLS, MESSAGES, INITIAL_CONTEXT, transition, createRunCycle };
})();
