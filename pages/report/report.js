// Report page: every stored test report, one row each, in the order stored; filters by date,
// part, result and operator, a line with the count, passes and fails of what is shown, a scanned
// (or typed) label that finds its report, a panel with a report in full, an export of what is
// shown, and for Admin and QC a panel with the audit trail of changes (users, parts, settings).
//
// Years of cycles make millions of reports, so the page never reads or builds them all. It asks
// for a summary of what the filters select: the count, and the id of the report at every
// BLOCK_ROWS-th position. It then reads blocks of reports by those ids as they come into view, and
// keeps only the blocks near the view. The table holds only the rows in view and a margin around
// them; two spacer rows stand for the reports above and below, and scrolling moves this window.
// Every row has the same height, so a row's place follows from its index. Rows that scroll out
// are refilled with the reports that scroll in: a step of scrolling costs only the rows it brings.
//
// The block cache, the scroll maths and the filters' rules need no DOM: they are in report_list.js
// (ReportList). Here are the table's rows, the panels, the fields and the calls to the backend.
import { keyboard } from "../shared/keyboard.js";
import "./yield_panel.js";
import { ReportList } from "./report_list.js";
import { AuditList } from "./audit_list.js";

const { invoke } = window.stationBridge;

// Where the reports come from, for the filters `filter` ({from, to, partNo, result, opName}).
// The page tests read made-up reports through it, and a source that fails.
export const reportSource = {
  summary: (filter) => invoke("summarize_reports", filter),
  block: (fromId, toId, count, filter) => invoke("fetch_report_block", { fromId, toId, count, ...filter }),
  find: (serial, filter) => invoke("find_report_by_serial", { serial, ...filter }),
  choices: () => invoke("report_filter_choices"),
  exportStep: (args) => invoke("export_reports_to_drive", args),
  audit: (from, to) => invoke("fetch_audit_entries", { from, to }),
};

let filter = {};  // the filters set, without the empty ones
let summary = null;  // what they select: {count, pass, fail, block_size, starts, last_id, stretches}
let total = 0;  // reports in the list
// The blocks of reports kept near the view, read from the reports' source as they are wanted.
export const blocks = ReportList.createBlockCache({
  total: () => total,
  bounds: (number) => ReportList.blockBounds(summary, filter, number),
  read: (bounds) => reportSource.block(bounds.fromId, bounds.toId, ReportList.BLOCK_ROWS, filter),
  arrived: refillShownRows,
});
let shown = { start: 0, end: 0 };  // the reports [start, end) are the table's rows, in order
let foundIndex = -1;  // the row of the report a label found, marked

function cellText(value) {
  return value === null || value === undefined ? "-" : String(value);
}

// Writes report `index` into a table row, a cell a column; a report still being read shows empty.
function fillRow(row, index) {
  const report = blocks.reportAt(index);
  const fields = report !== null && typeof report === "object" ? report : {};
  row.className = (index % 2 === 1 ? "alternate" : "") + (index === foundIndex ? " found" : "");
  row.dataset.index = index;
  ReportList.TABLE_COLUMNS.forEach(({ key }, column) => {
    row.cells[column].textContent = report === undefined ? "" : cellText(fields[key]);
  });
}

function emptyRow() {
  const row = document.createElement("tr");
  ReportList.TABLE_COLUMNS.forEach(() => row.appendChild(document.createElement("td")));
  return row;
}

// The two spacers stand for the reports above and below the table's rows; a spacer of no
// height leaves the table, so a short list is just its rows.
const spacers = { above: document.createElement("tr"), below: document.createElement("tr") };
spacers.above.className = "report-spacer";
spacers.below.className = "report-spacer";

function placeSpacer(body, spacer, height) {
  spacer.style.height = height + "px";
  if (height <= 0) spacer.remove();
  else if (!spacer.isConnected) spacer === spacers.above ? body.prepend(spacer) : body.append(spacer);
}

function firstReportRow(body) {
  return spacers.above.isConnected ? spacers.above.nextElementSibling : body.firstElementChild;
}

function lastReportRow(body) {
  return spacers.below.isConnected ? spacers.below.previousElementSibling : body.lastElementChild;
}

// Makes the table's rows the reports [start, end): rows outside it leave, and are refilled for
// the reports that come in; rows inside it stay as they are.
function showReports(body, start, end) {
  const spare = [];
  if (end <= shown.start || start >= shown.end) {
    while (shown.start < shown.end) {
      spare.push(lastReportRow(body));
      spare[spare.length - 1].remove();
      shown.end -= 1;
    }
    shown = { start, end: start };
  }
  for (; shown.start < start; shown.start += 1) {
    spare.push(firstReportRow(body));
    spare[spare.length - 1].remove();
  }
  for (; shown.end > end; shown.end -= 1) {
    spare.push(lastReportRow(body));
    spare[spare.length - 1].remove();
  }
  while (shown.start > start) {
    shown.start -= 1;
    const row = spare.pop() || emptyRow();
    fillRow(row, shown.start);
    body.insertBefore(row, firstReportRow(body) || (spacers.below.isConnected ? spacers.below : null));
  }
  for (; shown.end < end; shown.end += 1) {
    const row = spare.pop() || emptyRow();
    fillRow(row, shown.end);
    body.insertBefore(row, spacers.below.isConnected ? spacers.below : null);
  }
}

function viewHeight(body) {
  return parseFloat(getComputedStyle(body).maxHeight) || window.innerHeight;
}

// Scrolls so that report `index` is in the middle of the view.
function scrollToReport(index) {
  const body = document.getElementById("reportTableBody");
  body.scrollTop = ReportList.scrollTopForReport(index, viewHeight(body), total);
  showRowsInView();
}

// Puts the reports in view, and the margins that fit, into the table between the spacers.
function showRowsInView() {
  const body = document.getElementById("reportTableBody");
  const view = viewHeight(body);
  const { start, end, above, below } = ReportList.rowsInView(body.scrollTop, view, total);
  showReports(body, start, end);
  placeSpacer(body, spacers.above, above);
  placeSpacer(body, spacers.below, below);
  blocks.readBlocks(start, end);
}

// Refills the table's rows from the blocks now at hand.
function refillShownRows() {
  const body = document.getElementById("reportTableBody");
  let row = firstReportRow(body);
  for (let index = shown.start; index < shown.end && row; index += 1, row = row.nextElementSibling) {
    fillRow(row, index);
  }
}

function showCount() {
  const line = document.getElementById("reportCount");
  if (!summary) {
    line.textContent = "";
    return;
  }
  const number = (n) => Number(n).toLocaleString("en-GB");
  line.textContent = `${number(summary.count)} reports · ${number(summary.pass)} PASS · ${number(summary.fail)} FAIL`;
}

function showStatus(text) {
  document.getElementById("reportStatus").textContent = text;
}

// Reads the summary of what the filters select, then shows the first rows. With no filter the
// first block is read beside the summary: it holds the first reports there are. A failed summary
// leaves the table empty.
export async function loadReports() {
  document.dispatchEvent(new CustomEvent("reports-filtered", { detail: { ...filter } }));  // the yield view's
  const load = blocks.clear();
  summary = null;
  total = 0;
  foundIndex = -1;
  showCount();
  const firstBlock = ReportList.noFilter(filter) ? blocks.readBlock(0) : Promise.resolve();
  let received = null;
  try {
    received = await reportSource.summary(filter);
  } catch (error) {
    console.error("Loading reports failed:", error);
  }
  await firstBlock;
  if (load !== blocks.loads) return;
  summary = ReportList.summaryOf(received);
  total = summary ? summary.count : 0;
  showCount();
  document.getElementById("reportTableBody").scrollTop = 0;
  showRowsInView();
  refillShownRows();  // rows kept from an earlier load show this one's reports
}

// ---- Filters ------------------------------------------------------------------------------------

function today() {
  const now = new Date();
  const two = (n) => String(n).padStart(2, "0");
  return `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
}

// The filters as the fields set them; a date that is not yyyy-mm-dd is refused with a message.
function filterFromFields() {
  const chosen = ReportList.filterFromValues({
    from: $("#filterFrom").val(),
    to: $("#filterTo").val(),
    partNo: $("#filterPart").val(),
    result: $("#filterResult").val(),
    opName: $("#filterOperator").val(),
  });
  if (!chosen) showStatus("Write dates as yyyy-mm-dd, for example " + today() + ".");
  return chosen;
}

function applyFilters() {
  const chosen = filterFromFields();
  if (!chosen) return;
  showStatus("");
  filter = chosen;
  showFilterButton();
  loadReports();
}

function clearFilters() {
  $("#filterFrom, #filterTo").val("");
  $("#filterPart, #filterResult, #filterOperator").val("");
  filter = {};
  showFilterButton();
}

// The filters' button tells how many are set.
function showFilterButton() {
  const set = Object.keys(filter).length;
  $("#filterButton").text(set ? `Filters · ${set}` : "Filters").toggleClass("active", set > 0);
}

// The parts and operators that reports hold become the choices of their filters.
async function loadChoices() {
  try {
    const choices = await reportSource.choices();
    for (const [selector, values] of [["#filterPart", choices.parts], ["#filterOperator", choices.operators]]) {
      const select = $(selector)[0];
      for (const value of Array.isArray(values) ? values : []) select.add(new Option(value, value));
    }
  } catch (error) {
    console.error("Reading the filter choices failed:", error);
  }
}

// ---- A label -------------------------------------------------------------------------------------

let labelDone = false;  // the label field holds a text already looked up: a new scan replaces it

// Finds the report of a scanned or typed label, shows its row among what is shown, and opens it.
// A report the filters leave out is shown among every report. Of several reports with this label
// (a label printed for a part that then failed), the newest is shown.
async function findLabel(text) {
  const serial = String(text).trim();
  labelDone = true;
  if (serial === "") return;
  try {
    // The reports found, and those of them among what is shown (they have a position).
    const lookUp = async () => {
      const found = await reportSource.find(serial, filter);
      const list = Array.isArray(found) ? found : [];
      return { found: list, shownHere: list.filter((place) => Number.isSafeInteger(place.position)) };
    };
    let { found, shownHere } = await lookUp();
    if (found.length === 0) {
      showStatus(`No report has the label ${serial}.`);
      return;
    }
    if (shownHere.length === 0) {
      clearFilters();
      await loadReports();
      ({ found, shownHere } = await lookUp());
      if (shownHere.length === 0) return;
    }
    const place = shownHere[shownHere.length - 1];
    showStatus(found.length > 1 ? `${found.length} reports have the label ${serial}: the newest is shown.` : "");
    foundIndex = place.position;
    scrollToReport(place.position);
    refillShownRows();  // marks the row, also one that was in view already
    openDetail(place.report);
  } catch (error) {
    console.error("Finding a label failed:", error);
    showStatus(`The label ${serial} could not be looked up: ${error}`);
  }
}

// ---- A report in full ------------------------------------------------------------------------------

function openDetail(report) {
  if (report === null || typeof report !== "object") return;
  const list = document.getElementById("reportDetailFields");
  list.replaceChildren();
  for (const { key, heading } of ReportList.DETAIL_COLUMNS) {
    const term = document.createElement("dt");
    term.textContent = heading;
    const value = document.createElement("dd");
    value.textContent = cellText(report[key]);
    value.className = "report-detail-" + key;
    list.append(term, value);
  }
  const panel = document.getElementById("reportDetail");
  panel.hidden = false;
  panel.scrollTop = 0;
}

function closeDetail() {
  document.getElementById("reportDetail").hidden = true;
}

// ---- Export --------------------------------------------------------------------------------------

let exporting = false;

// Exports what is shown, a step at a time, telling how far it is.
async function exportShown() {
  if (exporting || !summary) return;
  if (summary.count === 0) {
    showStatus("There are no reports to export.");
    return;
  }
  exporting = true;
  $("#exportButton").prop("disabled", true);
  const count = summary.count.toLocaleString("en-GB");
  const args = { ...filter, file: "", afterId: 0, toId: summary.last_id };
  let written = 0;
  showStatus("Exporting…");
  try {
    for (;;) {
      const step = await reportSource.exportStep(args);
      args.file = step.file;
      args.afterId = step.last_id;
      written += step.written;
      showStatus(`Exporting to ${step.folder}: ${written.toLocaleString("en-GB")} of ${count} reports`);
      if (step.done) {
        showStatus(`Exported ${written.toLocaleString("en-GB")} reports to ${step.file}.` +
          (step.removable ? " The drive can be removed." : ""));
        break;
      }
    }
  } catch (error) {
    console.error("Exporting reports failed:", error);
    showStatus(`Export failed: ${error}`);
  } finally {
    exporting = false;
    $("#exportButton").prop("disabled", false);
  }
}

// ---- The audit trail (Admin and QC) ----------------------------------------------------------------

// The changes made from the panel's dates, newest first. The station answers only Admin and QC: for
// anyone else the button stays hidden.
async function showAudit() {
  const from = String($("#auditFrom").val() || "").trim(), to = String($("#auditTo").val() || "").trim();
  if (!ReportList.filterFromValues({ from, to })) {
    $("#auditCount").text("Write dates as yyyy-mm-dd, for example " + today() + ".");
    return false;
  }
  let entries;
  try {
    entries = await reportSource.audit(from, to);
  } catch (error) {
    $("#auditCount").text(`The changes could not be read: ${error}`);
    return false;
  }
  const list = document.getElementById("auditEntries");
  list.replaceChildren();
  for (const entry of Array.isArray(entries) ? entries : []) {
    const item = document.createElement("li");
    const head = document.createElement("div");
    head.className = "audit-head";
    const who = document.createElement("span");
    who.className = "audit-who";
    who.textContent = entry.made_by;
    head.append(entry.made_at + " · ", who, " · " + entry.command);
    const change = document.createElement("div");
    change.className = "audit-change";
    change.textContent = AuditList.describeChange(entry.before, entry.after);
    item.append(head, change);
    list.append(item);
  }
  const count = list.children.length;
  $("#auditCount").text(count === 0 ? "No changes." : count === 1 ? "1 change" : `${count} changes, newest first`);
  return true;
}

async function offerAudit() {
  try {
    await reportSource.audit("", "");
    $("#auditButton")[0].hidden = false;
  } catch (error) {
    // Not for this role: nothing to offer.
  }
}

// The table's header row, a heading a column.
function showHeadings() {
  const row = document.getElementById("reportHeadings");
  for (const { heading } of ReportList.TABLE_COLUMNS) {
    const head = document.createElement("th");
    head.textContent = heading;
    row.append(head);
  }
}

$(() => {
  document.documentElement.style.setProperty("--report-row-height", ReportList.ROW_HEIGHT + "px");
  showHeadings();
  $("#reportTableBody").on("scroll", showRowsInView);
  $("#reportTableBody").on("click", "tr", function () {
    const report = blocks.reportAt(Number(this.dataset.index));
    if (report) openDetail(report);
  });
  $("#reportDetail").on("click", closeDetail);
  $("#filterButton").on("click", () => { $("#reportFilters")[0].hidden = false; });
  $("#filterDone").on("click", () => { $("#reportFilters")[0].hidden = true; });
  $("#reportFilters").on("click", function (event) {
    if (event.target === this) this.hidden = true;  // a tap beside the card
  });
  $("#reportStatus").on("click", () => showStatus(""));
  $("#filterPart, #filterResult, #filterOperator").on("change", applyFilters);
  $("#filterToday").on("click", () => {
    $("#filterFrom, #filterTo").val(today());
    applyFilters();
  });
  $("#filterClear").on("click", () => {
    clearFilters();
    showStatus("");
    loadReports();
  });
  $("#labelFind").on("click", () => findLabel($("#labelText").val()));
  $("#exportButton").on("click", exportShown);
  $("#auditButton").on("click", async () => {
    if (await showAudit()) $("#auditPanel")[0].hidden = false;
  });
  $("#auditShow").on("click", showAudit);
  $("#auditClose").on("click", () => { $("#auditPanel")[0].hidden = true; });

  // The on-screen keyboard: a date's OK applies the filters, the label's looks it up.
  keyboard.onOk((text, field) => {
    if (field && (field.id === "filterFrom" || field.id === "filterTo")) applyFilters();
    if (field && field.id === "labelText") findLabel(text);
    if (field && (field.id === "auditFrom" || field.id === "auditTo")) showAudit();
  });
  // A code scanner types the label's text as keys, and Enter.
  keyboard.unfocusedSymbol = (symbol) => {
    const field = document.getElementById("labelText");
    if (labelDone) field.value = "";
    labelDone = false;
    field.value += symbol;
  };
  window.addEventListener("keydown", (event) => {
    if (event.key === "Enter" && !keyboard.isOpen()) {
      event.preventDefault();
      findLabel($("#labelText").val());
    }
  });

  loadChoices();
  loadReports();
  offerAudit();
});
