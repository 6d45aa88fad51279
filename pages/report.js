// Report page: every stored test report, one row each, in the order the backend gives them.
//
// Years of cycles make hundreds of thousands of reports, so the table holds only the rows in view
// and a margin around them; two spacer rows stand for the rows above and below, and scrolling
// moves this window. Every row has the same height, so a row's place follows from its index.
const { invoke } = window.stationBridge;

const COLUMNS = ["part_no", "date", "time", "shift", "op_name", "wo", "fc", "result", "res_data", "error"];
const ROW_HEIGHT = 52;  // px; the style sheet takes it as --report-row-height
const MARGIN_ROWS = 30;  // rows kept beyond each edge of the view
// The web view lays out nothing taller than about 33 million px. A longer list scrolls through an
// area of this height, a pixel of scrolling then moving more than a pixel of rows.
const MAX_SCROLL_HEIGHT = 15000000;

let reports = [];
let shown = { start: 0, end: 0 };  // the reports [start, end) are the table's rows

function cellText(value) {
  return value === null || value === undefined ? "-" : String(value);
}

function reportRow(report, index) {
  const fields = report !== null && typeof report === "object" ? report : {};
  const row = document.createElement("tr");
  if (index % 2 === 1) row.className = "alternate";
  for (const key of COLUMNS) {
    const cell = document.createElement("td");
    cell.textContent = cellText(fields[key]);
    if (key === "res_data") cell.title = cell.textContent;  // one line shows; the whole reply on hover
    row.appendChild(cell);
  }
  return row;
}

// The two spacers stand for the reports above and below the table's rows; a spacer of no
// height leaves the table, so a short list is just its rows.
const spacers = { above: null, below: null };

function placeSpacers(body, above, below) {
  for (const [name, height] of [["above", above], ["below", below]]) {
    if (!spacers[name]) {
      spacers[name] = document.createElement("tr");
      spacers[name].className = "report-spacer";
    }
    const spacer = spacers[name];
    spacer.style.height = height + "px";
    if (height <= 0) spacer.remove();
    else if (!spacer.isConnected) name === "above" ? body.prepend(spacer) : body.append(spacer);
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

// Puts the reports in view (and the margins that fit) into the table, between the spacers.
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
  const fits = (start, end) => rowTop(start) >= 0 && rowTop(end) <= scrollHeight;

  if (!(shown.start <= first && last <= shown.end && fits(shown.start, shown.end))) {
    let start = Math.max(0, first - MARGIN_ROWS);
    let end = Math.min(reports.length, last + MARGIN_ROWS);
    while (start < first && rowTop(start) < 0) start += 1;
    while (end > last && rowTop(end) > scrollHeight) end -= 1;
    shown = { start, end };
    const rows = document.createDocumentFragment();
    for (let i = start; i < end; i += 1) rows.appendChild(reportRow(reports[i], i));
    body.replaceChildren(rows);
  }
  placeSpacers(body, rowTop(shown.start), scrollHeight - rowTop(shown.end));
}

async function loadReports() {
  const body = document.getElementById("reportTableBody");
  try {
    const received = await invoke("fetch_report_entries");
    reports = Array.isArray(received) ? received : [];
  } catch (error) {
    console.error("Loading reports failed:", error);
    reports = [];
  }
  shown = { start: 0, end: 0 };
  body.replaceChildren();
  showRowsInView();
}

$(() => {
  document.documentElement.style.setProperty("--report-row-height", ROW_HEIGHT + "px");
  $("#reportTableBody").on("scroll", showRowsInView);
  loadReports();
});
