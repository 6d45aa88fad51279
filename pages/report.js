// Report page: every stored test report, one row each, in the order the backend gives them.
//
// Years of cycles make hundreds of thousands of reports, so the table holds only the rows in view
// and a margin around them; two spacer rows stand for the reports above and below, and scrolling
// moves this window. Every row has the same height, so a row's place follows from its index.
// Rows that scroll out are refilled with the reports that scroll in: a step of scrolling costs
// only the rows it brings.
const { invoke } = window.stationBridge;

const COLUMNS = ["part_no", "date", "time", "shift", "op_name", "wo", "fc", "result", "res_data", "error"];
const ROW_HEIGHT = 52;  // px; the style sheet takes it as --report-row-height
const MARGIN_ROWS = 30;  // rows kept beyond each edge of the view
// The web view lays out nothing taller than about 33 million px. A longer list scrolls through an
// area of this height, a pixel of scrolling then moving more than a pixel of rows.
const MAX_SCROLL_HEIGHT = 15000000;

let reports = [];
let shown = { start: 0, end: 0 };  // the reports [start, end) are the table's rows, in order

function cellText(value) {
  return value === null || value === undefined ? "-" : String(value);
}

// Writes report `index` into a table row of ten cells.
function fillRow(row, index) {
  const report = reports[index];
  const fields = report !== null && typeof report === "object" ? report : {};
  row.className = index % 2 === 1 ? "alternate" : "";
  COLUMNS.forEach((key, column) => {
    row.cells[column].textContent = cellText(fields[key]);
  });
  row.cells[8].title = row.cells[8].textContent;  // RESULT DATA shows one line; the whole reply on hover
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

// Where the view's top edge lies in the whole list (px of rows) for a scroll position. When the
// list is taller than the scroll area, the first and last row's height scroll one to one, so the
// first and the last report always sit whole at the ends; the stretch between is scaled.
function listTop(scrollTop, view, scrollHeight, listHeight) {
  const range = scrollHeight - view;
  const listRange = listHeight - view;
  if (range <= 0) return 0;
  if (listRange === range || scrollTop <= ROW_HEIGHT) return scrollTop;
  if (scrollTop >= range - ROW_HEIGHT) return listRange - (range - scrollTop);
  return ROW_HEIGHT + ((scrollTop - ROW_HEIGHT) * (listRange - 2 * ROW_HEIGHT)) / (range - 2 * ROW_HEIGHT);
}

// Puts the reports in view, and the margins that fit, into the table between the spacers.
function showRowsInView() {
  const body = document.getElementById("reportTableBody");
  const view = parseFloat(getComputedStyle(body).maxHeight) || window.innerHeight;
  const listHeight = reports.length * ROW_HEIGHT;
  const scrollHeight = Math.min(listHeight, MAX_SCROLL_HEIGHT);
  const scrollTop = Math.max(0, Math.min(body.scrollTop, scrollHeight - view));
  const top = listTop(scrollTop, view, scrollHeight, listHeight);
  const first = Math.floor(top / ROW_HEIGHT);
  const last = Math.min(reports.length, Math.ceil((top + view) / ROW_HEIGHT));
  // Report i's top edge in the scroll area, for this scroll position.
  const rowTop = (index) => scrollTop - top + index * ROW_HEIGHT;

  let start = Math.max(0, first - MARGIN_ROWS);
  let end = Math.min(reports.length, last + MARGIN_ROWS);
  while (start < first && rowTop(start) < 0) start += 1;
  while (end > last && rowTop(end) > scrollHeight) end -= 1;
  showReports(body, start, end);
  placeSpacer(body, spacers.above, rowTop(start));
  placeSpacer(body, spacers.below, scrollHeight - rowTop(end));
}

async function loadReports() {
  try {
    const received = await invoke("fetch_report_entries");
    reports = Array.isArray(received) ? received : [];
  } catch (error) {
    console.error("Loading reports failed:", error);
    reports = [];
  }
  showRowsInView();
}

$(() => {
  document.documentElement.style.setProperty("--report-row-height", ROW_HEIGHT + "px");
  $("#reportTableBody").on("scroll", showRowsInView);
  loadReports();
});
