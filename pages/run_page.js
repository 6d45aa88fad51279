// Run page: the operator's working screen.
//
// The operator picks a part; the page loads its program on the Tavrin tester and shows its
// counters. A cycle (Start, or the cycle-start input) tells the tester to test and reads the
// verdict. A PASS gets a generated serial text, printed as a label; scanning the label back
// stores a PASS report and readies the next cycle. A FAIL (or a label that does not match)
// waits for a rejection, by an Admin/QC password or by the rejection-bin input, which stores a
// FAIL report. Every device and all data are reached through backend commands.
//
// This script is the wiring: the cycle's phases, which controls each enables and which message
// each step shows live in run_cycle.js (RunCycle), its rules in run_rules.js (RunRules). Here
// taps, key presses, input reads and command answers become the machine's events, and the
// machine's effects become DOM changes and command sequences.
const { invoke } = window.stationBridge;

const POLL_MS = 3;
const TICK_MS = 1000;

// ---- Page state (lost when the page is left) ---------------------------------------------------

let tavrinPort = "";
let iscycle = "false";
let isrejection_pas = "false";
let isrejection_sen = "false";
let get_cycle_pn = "";
let rejection_Pinn = "";
let cycle_timer = null;
let rej_timer = null;
let seqchk = false; // one input read outstanding; shared by both pollers
let togenerate_partno = "";
let togenerate_wo = "";
let togenerate_fc = "";
let res_data = "";
let shift = "A";
let cyc_tim = 0;
let cyc_tim_chk = 0;
let printer_sze = "1";
let gen_serial = "";
let generatedSerialData = "";
let dateee = "";
let timeee = "";
let loggedUsername = "";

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

const runCycle = RunCycle.createRunCycle({ perform, clock: { later, cancel: stopTimer } });

// Carries out one of the machine's effects; a job returns its promise.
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
    case "showPart":
      return showPickedPart(effect.name, effect.item);
    case "clearPartHighlight":
      highlightPart(null);
      return closePartList();
    case "logVerdict":
      return logVerdict(effect.reply, effect.verdict);
    case "generateSerial":
      return generateSerialDetails();
    case "loadPart":
      return loadPart(effect.name);
    case "reloadPart":
      return reloadPart();
    case "editPart":
      return partFieldEdited(effect.text);
    case "runCycle":
      return runTestCycle(effect.manual);
    case "printLabel":
      return printLabel();
    case "storePass":
      return storePass();
    case "storeFail":
      return storeFail(effect.withLabel);
    case "verifyPassword":
      return rejectfunc(effect.text);
    case "resetForm":
      return resetForm();
    case "countPass":
      return jobcount("pass_");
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

// ---- Small helpers -----------------------------------------------------------------------------

function logFailure(what, error) {
  console.error(what + ": " + error);
}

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

function showTimer() {
  $("#timer").text(cyc_tim);
}

// The cycle timer: "start" counts from 0, "pause" stops counting, "reset" stops and shows 0.
function cycleTimer(action) {
  if (action === "start") {
    cyc_tim = 0;
    cyc_tim_chk = 1;
    showTimer();
  } else if (action === "pause") {
    cyc_tim_chk = 0;
  } else {
    cyc_tim = 0;
    cyc_tim_chk = 0;
    showTimer();
  }
}

function testerCommand(text) {
  return text + "\r\n";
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
  const timeText = now.toLocaleTimeString();
  $("#date").text(RunRules.shownDate(now));
  $("#time").text(timeText);
  shift = RunRules.shiftForHour(now.getHours());
  $("#shift").text(shift);
  if (cyc_tim_chk === 1) {
    cyc_tim += 1;
    showTimer();
  }
  dateee = RunRules.reportDate(now);
  timeee = timeText;
}

// ---- Backend steps shared by several flows -----------------------------------------------------

// "KEY EXIT" leaves the tester's current program; a failure is ignored.
async function exitApp() {
  try {
    await invoke("write_to_port", { portName: tavrinPort, message: testerCommand("KEY EXIT") });
  } catch (error) {
    logFailure("KEY EXIT", error);
  }
}

async function loadPartDetails(name) {
  try {
    const details = await invoke("get_part_details", { partName: name });
    togenerate_partno = details.part_no;
    togenerate_wo = details.wo;
    togenerate_fc = details.fc;
  } catch (error) {
    logFailure("get_part_details", error);
  }
}

// Loads the part's program on the tester; the reply is not needed. A name holding a line break is
// not sent, and the load fails.
async function loadPartProgram(name) {
  const line = RunRules.programLoadLine(name);
  if (line === null) {
    throw new Error("the part name holds a line break, not sent to the tester: " + JSON.stringify(name));
  }
  await invoke("write_and_read", { portName: tavrinPort, messageContent: line });
}

async function loadCounts(name) {
  try {
    showCounts(await invoke("get_or_insert_test_result_count", { partName: name }));
  } catch (error) {
    logFailure("get_or_insert_test_result_count", error);
  }
}

// Counter update: raise "pass_" or "fail_" and show the counts read back.
async function jobcount(result) {
  const name = selectedPartName();
  try {
    await invoke("update_test_result_count", { partName: name, result });
    showCounts(await invoke("get_or_insert_test_result_count", { partName: name }));
  } catch (error) {
    logFailure("job count", error);
  }
}

// Form reset: ready for the next part (the controls are the machine's). The ":KEY EXIT" send
// starts before this returns, so a caller that does not wait still has it on its way to the
// tester ahead of its own commands. The log line goes too: a next cycle that ends before its
// verdict has none of its own.
function resetForm() {
  $("#serialNo").val("");
  $("#scannedSerial").val("");
  $("#jobStatus").text("");
  generatedSerialData = "";
  res_data = "";
  $("#testLog").empty();
  return invoke("write_to_port", { portName: tavrinPort, message: testerCommand(":KEY EXIT") })
    .catch((error) => logFailure(":KEY EXIT", error));
}

// ---- Start-up ----------------------------------------------------------------------------------

function lookupLoggedUser() {
  invoke("get_logged_user")
    .then((user) => {
      loggedUsername = user[0];
    })
    .catch((error) => logFailure("get_logged_user", error));
}

// The logged-in user for rejection: until it is known (and for good, if the lookup fails)
// Reject does nothing.
function lookupRejectionUser() {
  invoke("getloggeduser")
    .then((user) => {
      if (Array.isArray(user)) {
        runCycle.dispatch({ type: "loggedUserFound" });
      }
    })
    .catch((error) => logFailure("getloggeduser (Reject stays inactive)", error));
}

async function connectTester() {
  try {
    await invoke("connect_tavrin", { portName: tavrinPort });
  } catch (error) {
    logFailure("connect_tavrin", error);
    if (String(error).includes("Fail")) {
      runCycle.dispatch({ type: "testerNotConnected" });
    }
  }
}

function fillPartList(names) {
  const list = $("#partNames").empty();
  names.forEach((name) => {
    list.append($("<li>").text(name).attr("data-value", name));
  });
}

async function startUp() {
  lookupLoggedUser();
  try {
    const ports = await invoke("get_saved_ports");
    tavrinPort = ports.tavrin_port;
    await connectTester();

    const rejection = await invoke("get_rejection_setting");
    isrejection_pas = String(rejection[0]).toLowerCase();
    isrejection_sen = String(rejection[1]).toLowerCase();

    const cycle = await invoke("get_cycle_setting");
    iscycle = String(cycle[0]).toLowerCase();
    get_cycle_pn = cycle[1];
    rejection_Pinn = cycle[2];
    runCycle.dispatch({
      type: "settingsRead",
      cycleInput: iscycle === "true",
      rejection: RunRules.rejectionMethods(isrejection_pas, isrejection_sen),
    });

    const printer = await invoke("get_printer_setting");
    printer_sze = printer[0];

    fillPartList(await invoke("get_part_names"));
  } catch (error) {
    logFailure("Start-up stopped", error);
  }
}

// ---- Part selection ----------------------------------------------------------------------------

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

// A part picked from the list: leave the tester's program, then load the part.
async function loadPart(name) {
  await exitApp();
  runCycle.dispatch({ type: "programLeft" });
  await loadPartDetails(name);
  try {
    await loadPartProgram(name);
  } catch (error) {
    logFailure("write_and_read", error);
    runCycle.dispatch({ type: "programLoadFailed" });
  }
  await loadCounts(name);
  runCycle.dispatch({ type: "partLoaded" });
}

// A matched label loads the same part again.
async function reloadPart() {
  const name = selectedPartName();
  await loadPartDetails(name);
  try {
    await loadPartProgram(name);
  } catch (error) {
    logFailure("write_and_read", error);
  }
  await loadCounts(name);
  runCycle.dispatch({ type: "partLoaded" });
}

// Hardware editing keys can change the part field; a committed edit starts over.
async function partFieldEdited(text) {
  if (text !== "" && text !== "Select Part") {
    await loadCounts(text);
  }
  await exitApp();
  await resetForm();
}

// ---- Test cycle --------------------------------------------------------------------------------

function logVerdict(reply, verdict) {
  res_data = RunRules.logLine(reply, verdict);
  const line = $("<div>").addClass("log-line").addClass(verdict === "PASS" ? "log-pass" : "log-fail");
  $("#testLog").prepend(line.text(res_data));
}

async function testerHoldsProgram(name) {
  return RunRules.holdsProgram(await invoke("load_existing_files", { portName: tavrinPort }), name);
}

async function runTest() {
  return String(await invoke("write_and_read", { portName: tavrinPort, messageContent: testerCommand(":KEY TEST") }));
}

// One test; its outcome is the machine's next event.
async function runTestCycle(manual) {
  try {
    const name = selectedPartName();
    if (!RunRules.cycleCanStart(tavrinPort, name)) {
      runCycle.dispatch({ type: "cycleRefused" });
      return;
    }
    if (!manual && scannedText() !== generatedSerialData) {
      runCycle.dispatch({ type: "cycleEnded" }); // a label still waits for its scan
      return;
    }
    if (!(await testerHoldsProgram(name))) {
      runCycle.dispatch({ type: "cycleEnded" });
      return;
    }
    const reply = await runTest();
    const verdict = RunRules.verdictOf(reply);
    runCycle.dispatch(verdict === null ? { type: "noVerdict" } : { type: "verdict", verdict, reply });
  } catch (error) {
    logFailure("Test cycle ended", error);
    runCycle.dispatch({ type: "cycleEnded" });
  }
}

function generateSerialDetails() {
  gen_serial = RunRules.randomSerial();
  generatedSerialData = RunRules.serialText(
    { partNo: togenerate_partno, fc: togenerate_fc, wo: togenerate_wo }, new Date(), gen_serial);
  $("#serialNo").val(generatedSerialData);
}

async function printfunc() {
  try {
    await invoke("printcode", {
      size: printer_sze,
      des: togenerate_partno,
      qrdata: generatedSerialData,
      datee: RunRules.labelDate(new Date()),
      fc: togenerate_fc,
      wo: togenerate_wo,
      sno: gen_serial,
    });
  } catch (error) {
    logFailure("printcode", error);
  }
}

async function printLabel() {
  await printfunc();
  $("#scannedSerial").trigger("focus");
}

// ---- Input polling (cycle-start and rejection-bin inputs) -------------------------------------

const lastReadError = { cycle: "", bin: "" };

// Whether the input that `pin` names reads high; a failed read counts as low (logged once).
async function inputIsHigh(pin, which) {
  try {
    const status = await invoke("gpio", { cd: "G12R", ip: "127.0.0.1", pin });
    lastReadError[which] = "";
    return status[2] === true;
  } catch (error) {
    if (lastReadError[which] !== String(error)) {
      lastReadError[which] = String(error);
      logFailure("gpio read (" + which + " input)", error);
    }
    return false;
  }
}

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
  if (seqchk) {
    return;
  }
  seqchk = true;
  const poller = cycle_timer;
  const high = await inputIsHigh(get_cycle_pn, "cycle");
  seqchk = false;
  if (high && poller === cycle_timer) {
    runCycle.dispatch({ type: "inputHigh" });
  }
}

// One poll of the rejection-bin input. An active read holds the shared read guard until the
// rejection it starts is stored.
async function rejsen_process() {
  if (seqchk) {
    return;
  }
  seqchk = true;
  const poller = rej_timer;
  try {
    const high = await inputIsHigh(rejection_Pinn, "bin");
    if (high && poller === rej_timer) {
      await runCycle.dispatch({ type: "binHigh" });
    }
  } finally {
    seqchk = false;
  }
}

// ---- Label scan check --------------------------------------------------------------------------

function handleScanInput() {
  const matched = RunRules.scanMatches(scannedText(), generatedSerialData);
  runCycle.dispatch({ type: matched ? "scanMatched" : "scanNotMatched" });
}

// Runs before keyboard.js appends the key's symbol (its listener sits on window).
function scanFieldKeyDown(event) {
  event.preventDefault();
  handleScanInput();
}

// A matched label: leave the program and store the PASS report.
async function storePass() {
  await exitApp();
  await saveReport("PASS", generatedSerialData);
  await runCycle.dispatch({ type: "passStored" });
}

// ---- Reports -----------------------------------------------------------------------------------

// `serial` is the text of the label the cycle printed, or "" when it printed none.
async function saveReport(result, serial) {
  try {
    await invoke("save_report_to_db", {
      partNo: selectedPartName(),
      date: dateee,
      time: timeee,
      shift,
      opName: loggedUsername,
      wo: togenerate_wo,
      fc: togenerate_fc,
      result,
      resData: res_data,
      error: result,
      serial,
    });
  } catch (error) {
    logFailure("save_report_to_db", error);
    runCycle.dispatch({ type: "reportSaveFailed", error: String(error) });
  }
}

// ---- Rejection ---------------------------------------------------------------------------------

function showKeyboard() {
  window.stationKeyboard.open(null, "Rejection password", true);
  $("#key_input").trigger("focus");
}

function hideKeyboard() {
  if (window.stationKeyboard.isOpen()) {
    window.stationKeyboard.hide();
  }
}

// Password check: the role of the password's owner decides.
async function rejectfunc(password) {
  try {
    const role = await invoke("verify_rejection_password", { password });
    runCycle.dispatch({ type: "passwordChecked", role });
  } catch (error) {
    logFailure("verify_rejection_password", error);
    runCycle.dispatch({ type: "passwordCheckFailed" });
  }
}

// A completed rejection: the FAIL report, then the fail counted.
async function storeFail(withLabel) {
  await saveReport("FAIL", withLabel ? generatedSerialData : "");
  await jobcount("fail_");
  await runCycle.dispatch({ type: "failStored" });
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

  $("#startCycleBtn").on("click", () => runCycle.dispatch({ type: "start" }));
  $("#rejectBtn").on("click", () => runCycle.dispatch({ type: "reject" }));
  $("#logoutBtn").on("click", () => runCycle.dispatch({ type: "logout" }));

  window.stationKeyboard.onOk((text) => runCycle.dispatch({ type: "keyboardOk", text }));
  window.stationKeyboard.onExit(() => runCycle.dispatch({ type: "keyboardExit" }));
  window.addEventListener("pagehide", stopAllTimers);
}

$(function () {
  bindEvents();
  updateDateTimeShift();
  every(TICK_MS, updateDateTimeShift);
  runCycle.start();
  lookupRejectionUser();
  startUp();
});
