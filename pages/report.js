// Report page: every stored test report, one row each, in the order stored; filters by date,
// part, result and operator, a line with the count, passes and fails of what is shown, a scanned
// (or typed) label that finds its report, a panel with a report in full, and an export of what
// is shown.
//
// Years of cycles make millions of reports, so the page never reads or builds them all. It asks
// for a summary of what the filters select: the count, and the id of the report at every
// BLOCK_ROWS-th position. It then reads blocks of reports by those ids as they come into view, and
// keeps only the blocks near the view. The table holds only the rows in view and a margin around
// them; two spacer rows stand for the reports above and below, and scrolling moves this window.
// Every row has the same height, so a row's place follows from its index. Rows that scroll out
// are refilled with the reports that scroll in: a step of scrolling costs only the rows it brings.
const { invoke } = window.stationBridge;

const COLUMNS = ["part_no", "date", "time", "shift", "op_name", "wo", "fc", "result", "res_data", "error"];
const ROW_HEIGHT = 52;  // px; the style sheet takes it as --report-row-height
const MARGIN_ROWS = 30;  // rows kept beyond each edge of the view
// The web view lays out nothing taller than about 33 million px. A longer list scrolls through an
// area of this height, a pixel of scrolling then moving more than a pixel of rows.
const MAX_SCROLL_HEIGHT = 15000000;
const BLOCK_ROWS = 200;  // reports read at once, about ten views: the summary's block size
const KEPT_BLOCKS = 20;  // blocks kept; the ones farthest from the view are let go first
const MAX_READS = 2;  // block reads in flight at most
const LAST_ID = 2147483647;  // above every report id
const DATE_PATTERN = /^\d{4}-\d{2}-\d{2}$/;

// Where the reports come from, for the filters `filter` ({from, to, partNo, result, opName}).
let reportSource = {
  summary: (filter) => invoke("summarize_reports", filter),
  block: (fromId, toId, count, filter) => invoke("fetch_report_block", { fromId, toId, count, ...filter }),
  find: (serial, filter) => invoke("find_report_by_serial", { serial, ...filter }),
  choices: () => invoke("report_filter_choices"),
  exportStep: (args) => invoke("export_reports_to_drive", args),
};

let filter = {};  // the filters set, without the empty ones
let summary = null;  // what they select: {count, pass, fail, block_size, starts, last_id, stretches}
let total = 0;  // reports in the list
const blocks = new Map();  // block number -> its reports, or null while it is being read
let loads = 0;  // a new load forgets the answers to the reads of the one before
let shown = { start: 0, end: 0 };  // the reports [start, end) are the table's rows, in order
let foundIndex = -1;  // the row of the report a label found, marked
let reading = 0;  // block reads in flight
let wanted = { start: 0, end: 0 };  // the reports the view last wanted

function noFilter() {
  return Object.keys(filter).length === 0;
}

// Report `index`, or undefined while its block has not arrived.
function reportAt(index) {
  const block = blocks.get(Math.floor(index / BLOCK_ROWS));
  return block ? block[index % BLOCK_ROWS] : undefined;
}

function cellText(value) {
  return value === null || value === undefined ? "-" : String(value);
}

// Writes report `index` into a table row of ten cells; a report still being read shows empty.
function fillRow(row, index) {
  const report = reportAt(index);
  const fields = report !== null && typeof report === "object" ? report : {};
  row.className = (index % 2 === 1 ? "alternate" : "") + (index === foundIndex ? " found" : "");
  row.dataset.index = index;
  COLUMNS.forEach((key, column) => {
    row.cells[column].textContent = report === undefined ? "" : cellText(fields[key]);
  });
}

function emptyRow() {
  const row = document.createElement("tr");
  for (let column = 0; column < COLUMNS.length; column += 1) row.appendChild(document.createElement("td"));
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

// Carries a position in [0, fromRange] over to [0, toRange]. When the list is taller than the
// scroll area, the first and last row's height scroll one to one, so the first and the last report
// always sit whole at the ends; the stretch between is scaled.
function carried(position, fromRange, toRange) {
  if (fromRange <= 0 || toRange <= 0) return 0;
  if (fromRange === toRange || position <= ROW_HEIGHT) return position;
  if (position >= fromRange - ROW_HEIGHT) return toRange - (fromRange - position);
  return ROW_HEIGHT + ((position - ROW_HEIGHT) * (toRange - 2 * ROW_HEIGHT)) / (fromRange - 2 * ROW_HEIGHT);
}

// Where the view's top edge lies in the whole list (px of rows) for a scroll position.
function listTop(scrollTop, view, scrollHeight, listHeight) {
  return carried(scrollTop, scrollHeight - view, listHeight - view);
}

// The scroll position that puts the view's top edge at `top` in the whole list: listTop undone.
function scrollTopFor(top, view, scrollHeight, listHeight) {
  return carried(top, listHeight - view, scrollHeight - view);
}

function viewHeight(body) {
  return parseFloat(getComputedStyle(body).maxHeight) || window.innerHeight;
}

// Scrolls so that report `index` is in the middle of the view.
function scrollToReport(index) {
  const body = document.getElementById("reportTableBody");
  const view = viewHeight(body);
  const listHeight = total * ROW_HEIGHT;
  const top = Math.max(0, Math.min(index * ROW_HEIGHT - (view - ROW_HEIGHT) / 2, listHeight - view));
  body.scrollTop = scrollTopFor(top, view, Math.min(listHeight, MAX_SCROLL_HEIGHT), listHeight);
  showRowsInView();
}

// Puts the reports in view, and the margins that fit, into the table between the spacers.
function showRowsInView() {
  const body = document.getElementById("reportTableBody");
  const view = viewHeight(body);
  const listHeight = total * ROW_HEIGHT;
  const scrollHeight = Math.min(listHeight, MAX_SCROLL_HEIGHT);
  const scrollTop = Math.max(0, Math.min(body.scrollTop, scrollHeight - view));
  const top = listTop(scrollTop, view, scrollHeight, listHeight);
  const first = Math.floor(top / ROW_HEIGHT);
  const last = Math.min(total, Math.ceil((top + view) / ROW_HEIGHT));
  // Report i's top edge in the scroll area, for this scroll position.
  const rowTop = (index) => scrollTop - top + index * ROW_HEIGHT;

  let start = Math.max(0, first - MARGIN_ROWS);
  let end = Math.min(total, last + MARGIN_ROWS);
  while (start < first && rowTop(start) < 0) start += 1;
  while (end > last && rowTop(end) > scrollHeight) end -= 1;
  showReports(body, start, end);
  placeSpacer(body, spacers.above, rowTop(start));
  placeSpacer(body, spacers.below, scrollHeight - rowTop(end));
  readBlocks(start, end);
}

// Refills the table's rows from the blocks now at hand.
function refillShownRows() {
  const body = document.getElementById("reportTableBody");
  let row = firstReportRow(body);
  for (let index = shown.start; index < shown.end && row; index += 1, row = row.nextElementSibling) {
    fillRow(row, index);
  }
}

// Reads the blocks of the reports [start, end), nearest the view first, then one block beyond each
// end, unless they are at hand or being read, at most MAX_READS at a time: the rows shown come
// first, and a fling across years of reports reads the blocks where it stops, not those of every
// view it passed. Then lets go of the blocks farthest from these.
function readBlocks(start, end) {
  wanted = { start, end };
  if (end <= start) return;
  const firstShown = Math.floor(start / BLOCK_ROWS);
  const lastShown = Math.floor((end - 1) / BLOCK_ROWS);
  const centre = (firstShown + lastShown) / 2;
  const shownBlocks = [];
  for (let number = firstShown; number <= lastShown; number += 1) shownBlocks.push(number);
  shownBlocks.sort((a, b) => Math.abs(a - centre) - Math.abs(b - centre));
  const beyond = [firstShown - 1, lastShown + 1].filter((number) => number >= 0 && number * BLOCK_ROWS < total);
  const missing = (number) => !blocks.has(number);
  const toRead = shownBlocks.some(missing) ? shownBlocks : shownBlocks.concat(beyond);
  for (const number of toRead.filter(missing)) {
    if (reading >= MAX_READS) break;
    readBlock(number);
  }
  const byDistance = [...blocks.keys()].sort((a, b) => Math.abs(b - centre) - Math.abs(a - centre));
  for (const number of byDistance.slice(0, Math.max(0, blocks.size - KEPT_BLOCKS))) blocks.delete(number);
}

// The ids that bound block `number`: from the summary, or, for the first block before the summary
// has come, the first reports there are. Null while unknown.
function blockBounds(number) {
  if (!summary) return number === 0 && noFilter() ? { fromId: 0, toId: LAST_ID } : null;
  const fromId = blockStart(number);
  if (fromId === null) return null;
  const next = blockStart(number + 1);
  return { fromId, toId: next === null ? summary.last_id + 1 : next };
}

// The summary's starts come compacted: a number is one block's first id, [id, n] stands for n
// blocks starting at id, id + BLOCK_ROWS, ... . As stretches {block, id, count}, in order.
function stretchesOf(starts) {
  const stretches = [];
  let block = 0;
  for (const start of starts) {
    const [id, count] = Array.isArray(start) ? start : [start, 1];
    if (!Number.isSafeInteger(id) || !Number.isSafeInteger(count) || count < 1) return null;
    stretches.push({ block, id, count });
    block += count;
  }
  return stretches;
}

// The id of the first report of block `number`, or null past the last block.
function blockStart(number) {
  const stretches = summary.stretches;
  let low = 0;
  let high = stretches.length - 1;
  while (low <= high) {
    const middle = (low + high) >> 1;
    const stretch = stretches[middle];
    if (number < stretch.block) high = middle - 1;
    else if (number >= stretch.block + stretch.count) low = middle + 1;
    else return stretch.id + (number - stretch.block) * BLOCK_ROWS;
  }
  return null;
}

async function readBlock(number) {
  const load = loads;
  const bounds = blockBounds(number);
  if (!bounds) return;
  blocks.set(number, null);
  reading += 1;
  let received;
  try {
    received = await reportSource.block(bounds.fromId, bounds.toId, BLOCK_ROWS, filter);
  } catch (error) {
    console.error("Reading reports failed:", error);
    if (load === loads && blocks.get(number) === null) blocks.delete(number);  // the next scroll asks again
    return;
  } finally {
    reading -= 1;
  }
  // A block let go of, or read for an earlier load, is not wanted any more.
  if (load === loads && blocks.get(number) === null) {
    blocks.set(number, Array.isArray(received) ? received : []);
    refillShownRows();
  }
  readBlocks(wanted.start, wanted.end);  // the blocks the view wanted while this one was read
}

// The summary as the page keeps it, with its starts as stretches; null when it is not one.
function summaryOf(value) {
  if (value === null || typeof value !== "object" || !Number.isSafeInteger(value.count) || value.count < 0 ||
      !Array.isArray(value.starts) || value.block_size !== BLOCK_ROWS) {
    return null;
  }
  const stretches = stretchesOf(value.starts);
  return stretches ? { ...value, stretches } : null;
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
async function loadReports() {
  loads += 1;
  const load = loads;
  blocks.clear();
  summary = null;
  total = 0;
  foundIndex = -1;
  showCount();
  const firstBlock = noFilter() ? readBlock(0) : Promise.resolve();
  let received = null;
  try {
    received = await reportSource.summary(filter);
  } catch (error) {
    console.error("Loading reports failed:", error);
  }
  await firstBlock;
  if (load !== loads) return;
  summary = summaryOf(received);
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
  const fields = { from: "#filterFrom", to: "#filterTo", partNo: "#filterPart", result: "#filterResult", opName: "#filterOperator" };
  const chosen = {};
  for (const [key, selector] of Object.entries(fields)) {
    const value = String($(selector).val() || "").trim();
    if (value === "") continue;
    if ((key === "from" || key === "to") && !DATE_PATTERN.test(value)) {
      showStatus("Write dates as yyyy-mm-dd, for example " + today() + ".");
      return null;
    }
    chosen[key] = value;
  }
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

const DETAIL_FIELDS = [
  ["PART NO", "part_no"], ["DATE", "date"], ["TIME", "time"], ["SHIFT", "shift"], ["OPERATOR NAME", "op_name"],
  ["WO", "wo"], ["FC", "fc"], ["RESULT", "result"], ["ERROR", "error"], ["LABEL", "serial"], ["RESULT DATA", "res_data"],
];

function openDetail(report) {
  if (report === null || typeof report !== "object") return;
  const list = document.getElementById("reportDetailFields");
  list.replaceChildren();
  for (const [head, key] of DETAIL_FIELDS) {
    const term = document.createElement("dt");
    term.textContent = head;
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

$(() => {
  document.documentElement.style.setProperty("--report-row-height", ROW_HEIGHT + "px");
  $("#reportTableBody").on("scroll", showRowsInView);
  $("#reportTableBody").on("click", "tr", function () {
    const report = reportAt(Number(this.dataset.index));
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

  // The on-screen keyboard: a date's OK applies the filters, the label's looks it up.
  const keyboard = window.stationKeyboard;
  if (keyboard) {
    keyboard.onOk((text, field) => {
      if (field && (field.id === "filterFrom" || field.id === "filterTo")) applyFilters();
      if (field && field.id === "labelText") findLabel(text);
    });
    // A code scanner types the label's text as keys, and Enter.
    keyboard.unfocusedSymbol = (symbol) => {
      const field = document.getElementById("labelText");
      if (labelDone) field.value = "";
      labelDone = false;
      field.value += symbol;
    };
  }
  window.addEventListener("keydown", (event) => {
    if (event.key === "Enter" && !(keyboard && keyboard.isOpen())) {
      event.preventDefault();
      findLabel($("#labelText").val());
    }
  });

  loadChoices();
  loadReports();
});
