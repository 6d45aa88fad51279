// Run page: the operator's working screen.
//
// The operator picks a part; the page loads its program on the Tavrin tester and shows its
// counters. A cycle (Start, or the cycle-start input) tells the tester to test and reads the
// verdict. A PASS gets a generated serial text, printed as a label; scanning the label back
// stores a PASS report and readies the next cycle. A FAIL (or a label that does not match)
// waits for a rejection, by an Admin/QC password or by the rejection-bin input, which stores a
// FAIL report. Every device and all data are reached through backend commands.
//
// This module is the wiring: the cycle's phases, its data, which controls each phase enables and
// which message each step shows live in run_cycle.js (RunCycle), the command sequences in
// run_jobs.js (RunJobs), the rules in run_rules.js (RunRules). Here taps, key presses and input
// reads become the machine's events, and the machine's effects become DOM changes.
import { applyStyles, showPopup } from "../shared/popups.js";
import { keyboard } from "../shared/keyboard.js";
import "./run_keyboard.js";
import { RunRules } from "./run_rules.js";
import { RunCycle } from "./run_cycle.js";
import { RunJobs } from "./run_jobs.js";

const POLL_MS = 3;
const TICK_MS = 1000;

// ---- Page state (lost when the page is left) ---------------------------------------------------
// The cycle's data lives in the machine's context; here only the timers and the cycle timer's count.

export let cycle_timer = null; // polls the cycle-start input; exported, like runCycle, for the page tests
let rej_timer = null; // polls the rejection-bin input
let readingInput = false; // one input read outstanding; shared by both pollers
let timerSeconds = 0;
let timerRunning = false;

// ---- Timers: every one is kept so that it can be stopped ---------------------------------------

const pageTimers = new Set();

function later(ms, fn) {
  const handle = setTimeout(() => {
    pageTimers.delete(handle);
    fn();
  }, ms);
  pageTimers.add(handle);
  return handle;
}

function every(ms, fn) {
  const handle = setInterval(fn, ms);
  pageTimers.add(handle);
  return handle;
}

function stopTimer(handle) {
  if (handle !== null) {
    clearTimeout(handle);
    clearInterval(handle);
    pageTimers.delete(handle);
  }
  return null;
}

function stopAllTimers() {
  pageTimers.forEach((handle) => {
    clearTimeout(handle);
    clearInterval(handle);
  });
  pageTimers.clear();
  cycle_timer = null;
  rej_timer = null;
}

// ---- The cycle ---------------------------------------------------------------------------------

const jobs = RunJobs.createRunJobs({ invoke: window.stationBridge.invoke, now: () => new Date() });
export const runCycle = RunCycle.createRunCycle({
  perform,
  runJob: jobs.run,
  clock: { later, cancel: stopTimer },
  onPhase: tellHealthPhase,
});

// The station's health file shows where the cycle stands; a failed report is only logged.
let healthPhase = "";
function tellHealthPhase(phase) {
  const next = RunCycle.HEALTH_PHASES[phase];
  if (next === healthPhase) return;
  healthPhase = next;
  window.stationBridge.invoke("report_cycle_phase", { phase: next }).catch((error) => console.error("report_cycle_phase:", error));
}

// Carries out one of the machine's effects on the page.
function perform(effect) {
  switch (effect.type) {
    case "controls":
      return applyControls(effect.controls);
    case "message":
      return showProcessMessage(effect);
    case "clearFrame":
      return clearProcessBoxFrame();
    case "popup":
      return showPopup(effect.text, effect.className, effect.displayMs, effect.removalDelayMs);
    case "alert":
      return alert(effect.text);
    case "confirmLogout":
      return confirmLogout();
    case "timer":
      return cycleTimer(effect.action);
    case "cyclePolling":
      return effect.action === "restart" ? restartCyclePolling() : stopCyclePolling();
    case "binPolling":
      return effect.action === "restart" ? restartBinPolling() : stopBinPolling();
    case "keyboard":
      return effect.action === "open" ? showKeyboard() : hideKeyboard();
    case "fillPartList":
      return fillPartList(effect.names);
    case "showPart":
      return showPickedPart(effect.name, effect.item);
    case "clearPartHighlight":
      highlightPart(null);
      return closePartList();
    case "showCounts":
      return showCounts(effect.counts);
    case "logVerdict":
      return logVerdict(effect.line, effect.verdict);
    case "showSerial":
      return showSerial(effect.text);
    case "focusScan":
      return focusScanField();
    case "clearForm":
      return clearForm();
    default:
      throw new Error("run page: no such effect " + JSON.stringify(effect.type));
  }
}

function setEnabled(id, enabled) {
  $("#" + id).prop("disabled", !enabled);
}

function applyControls(controls) {
  setEnabled("startCycleBtn", controls.start);
  setEnabled("rejectBtn", controls.reject);
  setEnabled("logoutBtn", controls.logout);
  setEnabled("partName", controls.partField);
}

// ---- Fields ------------------------------------------------------------------------------------

function selectedPartName() {
  return $("#partName").val().trim();
}

function scannedText() {
  return $("#scannedSerial").val().trim();
}

function showCounts(counts) {
  $("#passCount").text(counts.pass);
  $("#failCount").text(counts.fail);
}

function showSerial(text) {
  $("#serialNo").val(text);
}

function focusScanField() {
  $("#scannedSerial").trigger("focus");
}

function logVerdict(line, verdict) {
  const entry = $("<div>").addClass("log-line").addClass(verdict === "PASS" ? "log-pass" : "log-fail");
  $("#testLog").prepend(entry.text(line));
}

// The form as a cleared cycle leaves it.
function clearForm() {
  $("#serialNo").val("");
  $("#scannedSerial").val("");
  $("#jobStatus").text("");
  $("#testLog").empty();
}

// ---- Cycle timer -------------------------------------------------------------------------------

function showTimer() {
  $("#timer").text(timerSeconds);
}

// "start" counts from 0, "pause" stops counting, "reset" stops and shows 0.
function cycleTimer(action) {
  if (action === "start") {
    timerSeconds = 0;
    timerRunning = true;
    showTimer();
  } else if (action === "pause") {
    timerRunning = false;
  } else {
    timerSeconds = 0;
    timerRunning = false;
    showTimer();
  }
}

// ---- Process box -------------------------------------------------------------------------------

function processBox() {
  return document.getElementById("processBox");
}

// A message with a background is drawn whole; one with only a text colour and a border keeps the
// background it finds; one with only a text changes the text alone.
function showProcessMessage(message) {
  $("#processMessage").text(message.text);
  if (message.background !== undefined) {
    applyStyles(processBox(), message.background, message.color, message.border);
  } else if (message.border !== undefined) {
    processBox().style.color = message.color;
    processBox().style.border = "2px solid " + message.border;
  }
}

// Back to the page's style sheet (white text, no frame); the gradient stays.
function clearProcessBoxFrame() {
  const style = processBox().style;
  ["color", "border", "padding", "border-radius", "box-shadow"].forEach((p) => style.removeProperty(p));
}

// ---- Clock and shift ---------------------------------------------------------------------------

function updateDateTimeShift() {
  const now = new Date();
  $("#date").text(RunRules.shownDate(now));
  $("#time").text(now.toLocaleTimeString());
  $("#shift").text(RunRules.shiftForHour(now.getHours()));
  if (timerRunning) {
    timerSeconds += 1;
    showTimer();
  }
}

// ---- Part selection ----------------------------------------------------------------------------

function fillPartList(names) {
  const list = $("#partNames").empty();
  names.forEach((name) => {
    list.append($("<li>").text(name).attr("data-value", name));
  });
}

function openPartList() {
  if (runCycle.controls().partField) {
    $("#partNames").addClass("open");
  }
}

function closePartList() {
  $("#partNames").removeClass("open");
}

function highlightPart(item) {
  $("#partNames li").removeClass("selected");
  if (item) {
    $(item).addClass("selected");
  }
}

function showPickedPart(name, item) {
  $("#partName").val(name);
  highlightPart(item);
  closePartList();
}

// ---- Input polling (cycle-start and rejection-bin inputs) -------------------------------------

function stopCyclePolling() {
  cycle_timer = stopTimer(cycle_timer);
}

function restartCyclePolling() {
  stopCyclePolling();
  cycle_timer = every(POLL_MS, cycle_process);
}

function stopBinPolling() {
  rej_timer = stopTimer(rej_timer);
}

function restartBinPolling() {
  stopBinPolling();
  rej_timer = every(POLL_MS, rejsen_process);
}

// One poll of the cycle-start input. A read answered after its poller was stopped is dropped.
async function cycle_process() {
  if (readingInput) {
    return;
  }
  readingInput = true;
  const poller = cycle_timer;
  const high = await jobs.inputIsHigh(runCycle.context().cyclePin, "cycle");
  readingInput = false;
  if (high && poller === cycle_timer) {
    runCycle.dispatch({ type: "inputHigh", partName: selectedPartName(), scanned: scannedText() });
  }
}

// One poll of the rejection-bin input. An active read holds the shared read guard until the
// rejection it starts is stored.
async function rejsen_process() {
  if (readingInput) {
    return;
  }
  readingInput = true;
  const poller = rej_timer;
  try {
    const high = await jobs.inputIsHigh(runCycle.context().binPin, "bin");
    if (high && poller === rej_timer) {
      await runCycle.dispatch({ type: "binHigh" });
    }
  } finally {
    readingInput = false;
  }
}

// ---- Label scan check --------------------------------------------------------------------------

function handleScanInput() {
  const matched = RunRules.scanMatches(scannedText(), runCycle.context().serial.text);
  runCycle.dispatch({ type: matched ? "scanMatched" : "scanNotMatched" });
}

// Runs before shared/keyboard.js appends the key's symbol (its listener sits on window).
function scanFieldKeyDown(event) {
  event.preventDefault();
  handleScanInput();
}

// The scanner ends a label with Enter. Its symbols reach the scan field wherever the focus is but
// the keyboard's entry field (run_keyboard.js), so its Enter checks the label wherever the focus
// is too: a stray tap on the screen must not lose a scan. Nor does the Enter press a focused
// button. The cycle's machine ignores the check while no label is awaited.
function scanEnterAnywhere(event) {
  const scanField = document.getElementById("scannedSerial");
  const entry = document.getElementById("key_input");
  if (event.key !== "Enter" || event.isComposing || event.target === scanField || document.activeElement === entry) {
    return;
  }
  event.preventDefault();
  handleScanInput();
}

// ---- Rejection ---------------------------------------------------------------------------------

function showKeyboard() {
  keyboard.open(null, "Rejection password", true);
  $("#key_input").trigger("focus");
}

function hideKeyboard() {
  if (keyboard.isOpen()) {
    keyboard.hide();
  }
}

// ---- Logout ------------------------------------------------------------------------------------

function logout() {
  window.location.href = "index.html";
}

function confirmLogout() {
  if (confirm("Are you sure you want to log out?")) {
    logout();
  }
}

// ---- Wiring ------------------------------------------------------------------------------------

function bindEvents() {
  $("#partName").on("click", openPartList);
  $("#partName").on("change", () => runCycle.dispatch({ type: "fieldEdited", text: selectedPartName() }));
  $("#partNames").on("click", "li", function () {
    runCycle.dispatch({ type: "partPicked", name: $(this).attr("data-value"), item: this });
  });
  $(document).on("click", (event) => {
    if (!$(event.target).closest("#partNames, #partName").length) {
      closePartList();
    }
  });

  const scanField = document.getElementById("scannedSerial");
  scanField.addEventListener("keydown", scanFieldKeyDown);
  scanField.addEventListener("input", handleScanInput); // paste and other non-key input
  document.addEventListener("keydown", scanEnterAnywhere);

  $("#startCycleBtn").on("click", () => runCycle.dispatch({ type: "start", partName: selectedPartName() }));
  $("#rejectBtn").on("click", () => runCycle.dispatch({ type: "reject" }));
  $("#logoutBtn").on("click", () => runCycle.dispatch({ type: "logout" }));

  keyboard.onOk((text) => runCycle.dispatch({ type: "keyboardOk", text }));
  keyboard.onExit(() => runCycle.dispatch({ type: "keyboardExit" }));
  window.addEventListener("pagehide", stopAllTimers);
}

$(function () {
  bindEvents();
  updateDateTimeShift();
  every(TICK_MS, updateDateTimeShift);
  runCycle.start();
});
