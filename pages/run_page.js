// Run page: the operator's working screen.
//
// The operator picks a part; the page loads its program on the Tavrin tester and shows its
// counters. A cycle (Start, or the cycle-start input) tells the tester to test and reads the
// verdict. A PASS gets a generated serial text, printed as a label; scanning the label back
// stores a PASS report and readies the next cycle. A FAIL (or a label that does not match)
// waits for a rejection, by an Admin/QC password or by the rejection-bin input, which stores a
// FAIL report. Every device and all data are reached through backend commands.
const { invoke } = window.stationBridge;

const NO_PART = "Select Part Name";
const POLL_MS = 3;
const TICK_MS = 1000;
const MESSAGE_DELAY_MS = 2000;
const TESTER_LINE_END = "\r\n";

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

let rejectionUserKnown = false; // Reject waits until the logged-in user is known
let partListLive = false; // the list answers taps once start-up has filled it
let awaitingRejection = false; // Reject was tapped and the cycle is not cleared yet
let rejectionKeyboardOpen = false; // the keyboard is open for the rejection password
let passwordPromptTimer = null;
let labelMatchRunning = false;
// Cycles are counted as they begin and as they are cleared (a matched label or a completed
// rejection). A cycle is in progress while fewer have been cleared than begun: it may be testing,
// awaiting its label or awaiting its rejection (also after an early end). A part still loading when
// a cycle begins leaves that cycle's controls locked.
let cyclesBegun = 0;
let cyclesCleared = 0;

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

// ---- Small helpers -----------------------------------------------------------------------------

function logFailure(what, error) {
  console.error(what + ": " + error);
}

function pad2(n) {
  return String(n).padStart(2, "0");
}

function todayParts(now) {
  return { day: pad2(now.getDate()), month: pad2(now.getMonth() + 1), year: String(now.getFullYear()) };
}

// dd-mm-yyyy: the date on labels and in the serial text.
function labelDate(now = new Date()) {
  const d = todayParts(now);
  return d.day + "-" + d.month + "-" + d.year;
}

function selectedPartName() {
  return $("#partName").val().trim();
}

function scannedText() {
  return $("#scannedSerial").val().trim();
}

function setEnabled(id, enabled) {
  $("#" + id).prop("disabled", !enabled);
}

// A cycle begins: testing, then awaiting a label or a rejection, only Reject leads on.
function lockControlsForCycle() {
  cyclesBegun += 1;
  setEnabled("startCycleBtn", false);
  setEnabled("logoutBtn", false);
  setEnabled("partName", false);
  setEnabled("rejectBtn", true);
}

function cycleInProgress() {
  return cyclesCleared < cyclesBegun;
}

function clearCycle() {
  cyclesCleared = cyclesBegun;
}

function showCounts(counts) {
  $("#passCount").text(counts.pass);
  $("#failCount").text(counts.fail);
}

function showTimer() {
  $("#timer").text(cyc_tim);
}

function stopCycleTimer() {
  cyc_tim = 0;
  cyc_tim_chk = 0;
  showTimer();
}

function testerCommand(text) {
  return text + TESTER_LINE_END;
}

// ---- Process box messages ----------------------------------------------------------------------

function processBox() {
  return document.getElementById("processBox");
}

function showProcessMessage(text, background, textColor, borderColor) {
  $("#processMessage").text(text);
  applyStyles(processBox(), background, textColor, borderColor);
}

function gradient(from, to) {
  return "linear-gradient(135deg, " + from + ", " + to + ")";
}

function setDefaultProcessMessage() {
  showProcessMessage("Select part name to start the process.", "#85c1f3", "black", "#64B5F6");
}

function updateProcessMessageAfterPartSelection() {
  showProcessMessage("Please click the Start button to begin.", "#2196F3", "black", "#1976D2");
}

function showPortMessage() {
  showProcessMessage("Port Not Connected", "#F44336", "#FFFFFF", "#D32F2F");
}

function showProgramLoadError() {
  // Text and frame only: the background stays as it was.
  $("#processMessage").text("Error in write_and_read:");
  processBox().style.color = "black";
  processBox().style.border = "2px solid #2196F3";
}

function showProcessStartedMessage() {
  showProcessMessage("Process started.", "#4CAF50", "black", "#388E3C");
}

function showRejectHintMessage() {
  showProcessMessage(
    "If you want to reject the test process midway, please click the Rejection button.",
    "#FFC107", "black", "#FFA000");
}

function showScanLabelMessage() {
  showProcessMessage(" SCAN THE LABEL ", gradient("#ff9a9e", "#fad0c4"), "black", "#ff6f61");
}

function showSuccessMessage() {
  showProcessMessage("Success", gradient("rgb(33, 145, 48)", "rgb(0, 101, 0)"), "white", "#2ecc71");
}

function showSelectPartNameMessage() {
  show_msg("SELECT PART NAME", "#50e3fa", "#1895a8");
}

function showFailureMessage() {
  showProcessMessage("Failed", gradient("#f85858", "#ce2a1b"), "white", "#d32f2f");
}

function showWaitingForRejectionMessage() {
  showProcessMessage("WAITING FOR REJECTION", gradient("#ffcc00", "#ff9900"), "black", "#ff9800");
}

function showRejectionPasswordMessage() {
  passwordPromptTimer = null;
  showProcessMessage("Enter a valid password to reject the cycle process.", "#FFEB3B", "black", "#FBC02D");
}

// Back to the page's style sheet (white text, no frame); the gradient stays.
function clearProcessBoxFrame() {
  const style = processBox().style;
  ["color", "border", "padding", "border-radius", "box-shadow"].forEach((p) => style.removeProperty(p));
}

function showReportSaveError(text) {
  showPopup(text, "error-message", 3000, 500);
}

// ---- Clock and shift ---------------------------------------------------------------------------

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

function updateDateTimeShift() {
  const now = new Date();
  const d = todayParts(now);
  const timeText = now.toLocaleTimeString();
  $("#date").text(d.day + "/" + d.month + "/" + d.year);
  $("#time").text(timeText);
  shift = shiftForHour(now.getHours());
  $("#shift").text(shift);
  if (cyc_tim_chk === 1) {
    cyc_tim += 1;
    showTimer();
  }
  dateee = d.year + "-" + d.month + "-" + d.day;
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

// Loads the part's program on the tester; the reply is not needed. A name holding a line break
// (the catalogue may have one) would end the line early and send the tester the rest as a line
// of its own: it is not sent, and the load fails.
async function loadPartProgram(name) {
  if (/[\r\n]/.test(name)) {
    throw new Error("the part name holds a line break, not sent to the tester: " + JSON.stringify(name));
  }
  await invoke("write_and_read", {
    portName: tavrinPort,
    messageContent: testerCommand(":SAVE:FILELOAD " + name),
  });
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

// Form reset: ready for the next part. The ":KEY EXIT" send starts before this returns, so a
// caller that does not wait still has it on its way to the tester ahead of its own commands.
// The log line goes too: a next cycle that ends before its verdict has none of its own.
function resetForm() {
  $("#serialNo").val("");
  $("#scannedSerial").val("");
  $("#jobStatus").text("");
  generatedSerialData = "";
  res_data = "";
  setEnabled("startCycleBtn", false);
  setEnabled("rejectBtn", false);
  setEnabled("logoutBtn", true);
  setEnabled("partName", true);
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
      rejectionUserKnown = Array.isArray(user);
    })
    .catch((error) => logFailure("getloggeduser (Reject stays inactive)", error));
}

async function connectTester() {
  try {
    await invoke("connect_tavrin", { portName: tavrinPort });
  } catch (error) {
    logFailure("connect_tavrin", error);
    if (String(error).includes("Fail")) {
      showPortMessage();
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

    const printer = await invoke("get_printer_setting");
    printer_sze = printer[0];

    fillPartList(await invoke("get_part_names"));
    partListLive = true;
  } catch (error) {
    logFailure("Start-up stopped", error);
  }
}

// ---- Part selection ----------------------------------------------------------------------------

function openPartList() {
  if (!$("#partName").prop("disabled")) {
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

async function selectPart(item) {
  const cycles = cyclesBegun;
  const name = $(item).attr("data-value");
  $("#partName").val(name);
  highlightPart(item);
  closePartList();
  $("#processMessage").text("");
  later(300, updateProcessMessageAfterPartSelection);

  await exitApp();
  restartCyclePolling();
  await loadPartDetails(name);
  try {
    await loadPartProgram(name);
  } catch (error) {
    logFailure("write_and_read", error);
    showProgramLoadError();
  }
  await loadCounts(name);
  if (cyclesBegun === cycles) {
    setEnabled("startCycleBtn", true);
  }
}

// A matched label selects the same part again, without the "click Start" message.
async function reselectPart() {
  const cycles = cyclesBegun;
  const name = selectedPartName();
  highlightPart(null);
  closePartList();
  restartCyclePolling();
  await loadPartDetails(name);
  try {
    await loadPartProgram(name);
  } catch (error) {
    logFailure("write_and_read", error);
  }
  await loadCounts(name);
  if (cyclesBegun === cycles) {
    setEnabled("logoutBtn", true);
    setEnabled("partName", true);
    setEnabled("startCycleBtn", true);
  }
}

// Hardware editing keys can change the part field; a committed edit starts over.
async function partFieldEdited() {
  const text = $("#partName").val().trim();
  if (text !== "" && text !== "Select Part") {
    await loadCounts(text);
  }
  await exitApp();
  await resetForm();
}

// ---- Test cycle --------------------------------------------------------------------------------

// The verdict: the first "TestItem:" followed by two digits; "10" PASS, "01" FAIL.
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

function logVerdict(reply, verdict) {
  res_data = "(" + reply + ") " + verdict;
  const line = $("<div>").addClass("log-line").addClass(verdict === "PASS" ? "log-pass" : "log-fail");
  $("#testLog").prepend(line.text(res_data));
}

async function testerHoldsProgram(name) {
  const listing = await invoke("load_existing_files", { portName: tavrinPort });
  return String(listing).includes(name);
}

async function runTest() {
  return String(await invoke("write_and_read", { portName: tavrinPort, messageContent: testerCommand(":KEY TEST") }));
}

// A number from 100000 to 999999, each equally likely. Draws from the top, incomplete block of
// the 32-bit range are thrown away so that the remainder is not biased.
function randomSerial() {
  const range = 900000;
  const limit = Math.floor(0x100000000 / range) * range;
  const draw = new Uint32Array(1);
  do {
    crypto.getRandomValues(draw);
  } while (draw[0] >= limit);
  return String(100000 + (draw[0] % range));
}

function generateSerialDetails() {
  gen_serial = randomSerial();
  generatedSerialData = togenerate_partno + togenerate_fc + togenerate_wo + labelDate() + gen_serial;
  $("#serialNo").val(generatedSerialData);
  setEnabled("rejectBtn", true);
}

async function printfunc() {
  try {
    await invoke("printcode", {
      size: printer_sze,
      des: togenerate_partno,
      qrdata: generatedSerialData,
      datee: labelDate(),
      fc: togenerate_fc,
      wo: togenerate_wo,
      sno: gen_serial,
    });
  } catch (error) {
    logFailure("printcode", error);
  }
}

async function labelPassedPart(manual) {
  generateSerialDetails();
  if (manual) {
    later(MESSAGE_DELAY_MS, showScanLabelMessage);
  }
  await printfunc();
  $("#scannedSerial").trigger("focus");
}

// One test: steps that end the cycle early leave only Reject to lead on.
async function runTestCycle(manual) {
  try {
    const name = selectedPartName();
    if (tavrinPort === "" || name === "" || name === NO_PART) {
      alert("Please select both a valid port and part name.");
      return;
    }
    if (!manual && scannedText() !== generatedSerialData) {
      return; // a label still waits for its scan
    }
    if (!(await testerHoldsProgram(name))) {
      return;
    }
    const reply = await runTest();
    const verdict = verdictOf(reply);
    if (verdict === null) {
      alert("TestItem data not found!");
      return;
    }
    logVerdict(reply, verdict);
    if (verdict === "PASS") {
      await labelPassedPart(manual);
    }
  } catch (error) {
    logFailure("Test cycle ended", error);
  }
}

function startCycle() {
  cyc_tim = 0;
  cyc_tim_chk = 1;
  showTimer();
  lockControlsForCycle();
  showProcessStartedMessage();
  later(MESSAGE_DELAY_MS, showRejectHintMessage);
  return runTestCycle(true);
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
  if (iscycle !== "true") {
    return;
  }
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

// One poll of the cycle-start input. A read answered after its poller was stopped is dropped. An
// active read while a cycle is in progress begins nothing and leaves polling running, so the next
// cycle can start from the input once this one is cleared.
async function cycle_process() {
  if (seqchk) {
    return;
  }
  seqchk = true;
  const poller = cycle_timer;
  const high = await inputIsHigh(get_cycle_pn, "cycle");
  if (!high || poller !== cycle_timer || cycleInProgress()) {
    seqchk = false;
    return;
  }
  stopCyclePolling();
  lockControlsForCycle();
  seqchk = false;
  await runTestCycle(false);
}

// One poll of the rejection-bin input.
async function rejsen_process() {
  if (seqchk) {
    return;
  }
  seqchk = true;
  const poller = rej_timer;
  try {
    const high = await inputIsHigh(rejection_Pinn, "bin");
    if (high && poller === rej_timer) {
      stopBinPolling();
      await rejectByBin();
    }
  } finally {
    seqchk = false;
  }
}

// ---- Label scan check --------------------------------------------------------------------------

function handleScanInput() {
  if (labelMatchRunning) {
    return; // the matched label is being stored
  }
  if (generatedSerialData !== "" && scannedText() === generatedSerialData) {
    matchedLabel();
    return;
  }
  setEnabled("rejectBtn", true);
  showFailureMessage();
  later(MESSAGE_DELAY_MS, showWaitingForRejectionMessage);
}

// Runs before keyboard.js appends the key's symbol (its listener sits on window).
function scanFieldKeyDown(event) {
  event.preventDefault();
  handleScanInput();
}

async function matchedLabel() {
  labelMatchRunning = true;
  try {
    cancelRejection(); // the part passed: an open rejection has nothing left to clear
    await exitApp();
    await saveReport("PASS");
    stopCycleTimer();
    resetForm();
    setEnabled("startCycleBtn", true);
    setEnabled("logoutBtn", true);
    setEnabled("partName", true);
    clearCycle();
    showSuccessMessage();
    later(MESSAGE_DELAY_MS, showSelectPartNameMessage);
    jobcount("pass_");
    await reselectPart();
  } finally {
    labelMatchRunning = false;
  }
}

// ---- Reports -----------------------------------------------------------------------------------

async function saveReport(result) {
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
    });
  } catch (error) {
    logFailure("save_report_to_db", error);
    showReportSaveError(String(error).includes("Duplicate entry")
      ? "This report already exists."
      : "Failed to save report.");
  }
}

// ---- Rejection ---------------------------------------------------------------------------------

// Both methods on: the keyboard and the bin wait side by side, the first to complete clears the
// cycle. Neither on: the stricter password method.
function rejectionMethods() {
  const bin = isrejection_sen === "true";
  const password = isrejection_pas === "true" || !bin;
  return { password, bin };
}

function onRejectTapped() {
  if (!rejectionUserKnown) {
    return; // the logged-in user is unknown: no rejection on this page
  }
  const methods = rejectionMethods();
  awaitingRejection = true;
  if (methods.bin) {
    startBinRejection();
  }
  if (methods.password) {
    startPasswordRejection();
  }
}

function startBinRejection() {
  showWaitingForRejectionMessage();
  restartBinPolling();
}

// Whoever is logged in may open the keyboard: the typed password must be an Admin's or a QC's
// (rejectfunc), so an Operator's cycle is cleared by an Admin or a QC typing theirs.
function startPasswordRejection() {
  cyc_tim_chk = 0;
  setEnabled("rejectBtn", false);
  setEnabled("startCycleBtn", false);
  setEnabled("logoutBtn", false);
  setEnabled("partName", false);
  stopTimer(passwordPromptTimer);
  passwordPromptTimer = later(MESSAGE_DELAY_MS, showRejectionPasswordMessage);
  showKeyboard();
}

function showKeyboard() {
  rejectionKeyboardOpen = true;
  window.stationKeyboard.open(null, "Rejection password", true);
  $("#key_input").trigger("focus");
}

function hideKeyboard() {
  rejectionKeyboardOpen = false;
  if (window.stationKeyboard.isOpen()) {
    window.stationKeyboard.hide();
  }
}

// Stops whatever a Reject tap started, once the cycle is cleared by any means.
function cancelRejection() {
  awaitingRejection = false;
  stopBinPolling();
  hideKeyboard();
  passwordPromptTimer = stopTimer(passwordPromptTimer);
}

function keyboardOk(text) {
  cyc_tim_chk = 0;
  if (rejectionKeyboardOpen) {
    rejectionKeyboardOpen = false;
    rejectfunc(text);
  }
}

function keyboardExit() {
  if (rejectionKeyboardOpen) {
    rejectionKeyboardOpen = false;
    setEnabled("rejectBtn", true);
  }
}

// Password check: an Admin or QC password clears the cycle.
async function rejectfunc(password) {
  let role;
  try {
    role = await invoke("verify_rejection_password", { password });
  } catch (error) {
    logFailure("verify_rejection_password", error);
    if (awaitingRejection) {
      $("#processMessage").text("Rejection failed.");
      setEnabled("rejectBtn", true);
    }
    return;
  }
  if (!awaitingRejection) {
    return; // the bin cleared the cycle meanwhile
  }
  if (role !== "Admin" && role !== "QC") {
    alert("Incorrect password.");
    setEnabled("rejectBtn", true);
    return;
  }
  cancelRejection();
  await saveReport("FAIL");
  await jobcount("fail_");
  await resetForm();
  stopCycleTimer();
  showNoPartControls();
  clearCycle();
  showSelectPartNameMessage();
  later(MESSAGE_DELAY_MS, clearProcessBoxFrame);
}

async function rejectByBin() {
  if (!awaitingRejection) {
    return;
  }
  cancelRejection();
  // The cycle is being cleared: a further tap must not start the bin waiting for another part.
  setEnabled("rejectBtn", false);
  await saveReport("FAIL");
  await jobcount("fail_");
  stopCycleTimer();
  showNoPartControls();
  $("#processMessage").text("Rejection successful.");
  await resetForm();
  clearCycle();
}

// A cleared cycle: a part must be chosen again. The cycle-start input waits for that choice too
// (a manual cycle leaves polling running), so no test begins on a part the tester has let go of.
function showNoPartControls() {
  stopCyclePolling();
  setEnabled("rejectBtn", false);
  setEnabled("startCycleBtn", false);
  setEnabled("logoutBtn", true);
  setEnabled("partName", true);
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
  $("#partName").on("change", partFieldEdited);
  $("#partNames").on("click", "li", function () {
    // A list left open when a cycle locked the part field takes no tap.
    if (partListLive && !$("#partName").prop("disabled")) {
      selectPart(this);
    }
  });
  $(document).on("click", (event) => {
    if (!$(event.target).closest("#partNames, #partName").length) {
      closePartList();
    }
  });

  const scanField = document.getElementById("scannedSerial");
  scanField.addEventListener("keydown", scanFieldKeyDown);
  scanField.addEventListener("input", handleScanInput); // paste and other non-key input

  $("#startCycleBtn").on("click", startCycle);
  $("#rejectBtn").on("click", onRejectTapped);
  $("#logoutBtn").on("click", confirmLogout);

  window.stationKeyboard.onOk(keyboardOk);
  window.stationKeyboard.onExit(keyboardExit);
  window.addEventListener("pagehide", stopAllTimers);
}

$(function () {
  bindEvents();
  updateDateTimeShift();
  every(TICK_MS, updateDateTimeShift);
  setDefaultProcessMessage();
  lookupRejectionUser();
  startUp();
});
