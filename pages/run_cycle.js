// The run page's test cycle as a state machine, without the DOM.
//
// The page (run_page.js) turns taps, key presses, input reads and command answers into events and
// hands them to the machine. The machine moves from phase to phase and answers with effects that
// the page carries out: the controls enabled in the new phase (one table, CONTROLS), process-box
// messages (some of them later: the machine schedules those through the clock the page hands
// in), the cycle timer, the input polling, the keyboard, dialogs, and jobs: command sequences
// whose outcomes come back as events. An event that a phase does not list is ignored; that is
// what keeps a second Start, a Reject during a store or a part load that ends mid-test from
// changing anything.
//
// A plain page script (the global `RunCycle`, loaded before run_page.js) and a module for Node's
// tests.
const RunCycle = (() => {
  "use strict";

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
  const job = (type, fields) => ({ type, ...fields });

  // Jobs (command sequences) and the events each one ends with:
  //   loadPart {name}       "KEY EXIT", programLeft, details, program (programLoadFailed), counts, partLoaded
  //   reloadPart            details, program, counts, partLoaded
  //   editPart {text}       counts of the edited name, "KEY EXIT", form reset
  //   runCycle {manual}     cycleRefused | cycleEnded | noVerdict | verdict
  //   printLabel            the label, then the scan field's focus
  //   storePass             "KEY EXIT", the PASS report (reportSaveFailed), passStored
  //   storeFail {withLabel} the FAIL report (reportSaveFailed), the fail counted, failStored
  //   storePass and storeFail send the label's serial text with the report when the cycle
  //   printed a label (storeFail {withLabel}); a scanned label that matched always had one
  //   verifyPassword {text} passwordChecked | passwordCheckFailed
  //   resetForm, countPass  run alongside; nothing waits for them

  // Stops whatever a Reject tap started, once the cycle is cleared by any means.
  const endRejection = () => [keyboard("hide"), binPolling("stop"), { type: "cancelLater", name: "passwordPrompt" }];

  // ---- Transitions ------------------------------------------------------------------------------
  // Each handler gets the event and the context and returns [next phase, effects, context
  // changes], or null when a guard refuses the event.

  const go = (phase, effects = [], context = {}) => [phase, effects, context];

  function pickPart(next) {
    return (event) => go(next, [
      { type: "showPart", name: event.name, item: event.item },
      message("emptied"),
      later(START_HINT_DELAY_MS, message("clickStart")),
      job("loadPart", { name: event.name }),
    ]);
  }

  function restartCyclePolling(context) {
    return context.cycleInput ? [cyclePolling("restart")] : [];
  }

  // A committed edit of the part field starts over with no part chosen.
  const editPart = (event) => go("noPart", [cyclePolling("stop"), job("editPart", { text: event.text })]);
  const logout = (event, context, phase) => go(phase, [{ type: "confirmLogout" }]);

  const startByButton = () => go("testing", [
    timer("start"),
    message("processStarted"),
    later(MESSAGE_DELAY_MS, message("rejectHint")),
    job("runCycle", { manual: true }),
  ], { manual: true, labelPrinted: false });

  const startByInput = () => go("testing", [cyclePolling("stop"), job("runCycle", { manual: false })], { manual: false, labelPrinted: false });

  function verdictEffects(event, context) {
    const effects = [{ type: "logVerdict", reply: event.reply, verdict: event.verdict }];
    if (event.verdict === "PASS") {
      effects.push({ type: "generateSerial" });
      if (context.manual) {
        effects.push(later(MESSAGE_DELAY_MS, message("scanTheLabel")));
      }
      effects.push(job("printLabel"));
    }
    return effects;
  }

  // The verdict of the cycle's test: in testing (or while waiting, once a rejection begun mid-test
  // was left) it sets what the cycle waits for; during a rejection it is logged and labelled and
  // the rejection goes on.
  // A PASS verdict prints the cycle's label, which its report then names.
  const labelled = (event, context) => ({ labelPrinted: context.labelPrinted || event.verdict === "PASS" });
  const verdictSetsWait = (event, context) =>
    go(event.verdict === "PASS" ? "awaitingLabel" : "awaitingRejection", verdictEffects(event, context), labelled(event, context));
  const verdictDuringRejection = (event, context, phase) => go(phase, verdictEffects(event, context), labelled(event, context));
  const noVerdict = (next) => (event, context, phase) => go(next || phase, [alertBox("TestItem data not found!")]);

  const scanMatched = () => go("storingPass", [...endRejection(), job("storePass")]);
  const failedScan = () => [message("failed"), later(MESSAGE_DELAY_MS, message("waitingForRejection"))];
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

  function passwordChecked(event, context) {
    if (event.role === "Admin" || event.role === "QC") {
      return go("clearingByPassword", [...endRejection(), job("storeFail", { withLabel: context.labelPrinted })]);
    }
    return go(waitingAgain(context), [alertBox("Incorrect password.")]);
  }

  const binHigh = (event, context) => go("clearingByBin", [...endRejection(), job("storeFail", { withLabel: context.labelPrinted })]);

  function reportSaveFailed(event, context, phase) {
    const text = String(event.error).includes("Duplicate entry") ? "This report already exists." : "Failed to save report.";
    return go(phase, [{ type: "popup", text, className: "error-message", displayMs: 3000, removalDelayMs: 500 }]);
  }

  const TRANSITIONS = {
    // With no cycle open a scan never matches: it shows its failure, but opens no Reject, since
    // a rejection now would store a FAIL report for a part that was never tested.
    noPart: {
      partPicked: pickPart("loadingPart"),
      fieldEdited: editPart,
      scanNotMatched: scanFailedTo(),
      logout,
    },
    loadingPart: {
      partPicked: pickPart("loadingPart"),
      programLeft: (event, context) => go("loadingPart", restartCyclePolling(context)),
      partLoaded: () => go("ready"),
      inputHigh: startByInput,
      fieldEdited: editPart,
      scanNotMatched: scanFailedTo(),
      logout,
    },
    ready: {
      partPicked: pickPart("ready"),
      programLeft: (event, context) => go("ready", restartCyclePolling(context)),
      start: startByButton,
      inputHigh: startByInput,
      fieldEdited: editPart,
      scanNotMatched: scanFailedTo(),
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
      keyboardOk: (event) => go("checkingPassword", [timer("pause"), job("verifyPassword", { text: event.text })]),
      keyboardExit: (event, context) => go(waitingAgain(context)),
      binHigh,
    },
    checkingPassword: {
      verdict: verdictDuringRejection,
      noVerdict: noVerdict(),
      scanMatched,
      scanNotMatched: scanFailedTo(),
      passwordChecked,
      passwordCheckFailed: (event, context) => go(waitingAgain(context), [message("rejectionFailed")]),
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
      passStored: (event, context) => go("ready", [
        timer("reset"),
        job("resetForm"),
        message("success"),
        later(MESSAGE_DELAY_MS, message("selectPartName")),
        job("countPass"),
        { type: "clearPartHighlight" },
        ...restartCyclePolling(context),
        job("reloadPart"),
      ]),
    },
    clearingByPassword: {
      reportSaveFailed,
      failStored: () => go("noPart", [
        job("resetForm"),
        timer("reset"),
        cyclePolling("stop"),
        message("selectPartName"),
        later(MESSAGE_DELAY_MS, { type: "clearFrame" }),
      ]),
    },
    clearingByBin: {
      reportSaveFailed,
      failStored: () => go("noPart", [timer("reset"), cyclePolling("stop"), message("rejectionSuccessful"), job("resetForm")]),
    },
  };

  // Taken in every phase: what start-up learns, and messages about the tester's port and program.
  const EVERY_PHASE = {
    settingsRead: (event, context, phase) => go(phase, [], { cycleInput: event.cycleInput, rejection: event.rejection }),
    loggedUserFound: (event, context, phase) => go(phase, [], { userKnown: true }),
    testerNotConnected: (event, context, phase) => go(phase, [message("portNotConnected")]),
    programLoadFailed: (event, context, phase) => go(phase, [message("programLoadFailed")]),
  };

  // Every event some phase takes; the machine refuses any other (a misspelt one).
  const EVENTS = [...new Set([...Object.keys(EVERY_PHASE), ...PHASES.flatMap((phase) => Object.keys(TRANSITIONS[phase]))])];

  const INITIAL_CONTEXT = Object.freeze({
    cycleInput: false,
    rejection: Object.freeze({ password: true, bin: false }),
    userKnown: false,
    manual: false,
    labelPrinted: false, // whether this cycle printed a label
  });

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

  // The machine in use. `perform(effect)` carries out an effect (a job returns its promise);
  // `clock.later(ms, fn)` returns a handle that `clock.cancel(handle)` stops. Events run to
  // completion in arrival order: one dispatched while another's effects are carried out waits
  // for them. dispatch returns a promise that settles when the jobs the event started are done.
  function createRunCycle({ perform, clock }) {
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

    function carryOut(effect, started) {
      if (effect.type === "later") {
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
        const result = perform(effect);
        if (result && typeof result.then === "function") {
          started.push(result);
        }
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
          next.settle(Promise.allSettled(step(next.event)));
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

    // The page as it opens: no part chosen.
    function start() {
      perform({ type: "controls", controls: CONTROLS[phase] });
      carryOut(message("selectPartToStart"), []);
    }

    return {
      start,
      dispatch,
      phase: () => phase,
      controls: () => CONTROLS[phase],
    };
  }

  return { PHASES, EVENTS, CONTROLS, MESSAGES, INITIAL_CONTEXT, transition, createRunCycle };
})();

if (typeof module !== "undefined") {
  module.exports = RunCycle;
}
