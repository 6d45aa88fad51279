// Report page: every stored test report, one row each, in the order the backend gives them.
//
// Years of cycles make hundreds of thousands of reports, so the page never reads or builds them
// all. It asks how many there are, reads them from the backend in blocks of BLOCK_ROWS as they
// come into view, and keeps only the blocks near the view. The table holds only the rows in view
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
const BLOCK_ROWS = 200;  // reports read at once: about ten views
const KEPT_BLOCKS = 20;  // blocks kept; the ones farthest from the view are let go first

// Where the reports come from: how many there are, and those at positions [start, start + count).
let reportSource = {
  count: () => invoke("count_report_entries"),
  range: (start, count) => invoke("fetch_report_range", { start, count }),
};

let total = 0;  // reports in the list
const blocks = new Map();  // block number -> its reports, or null while it is being read
let loads = 0;  // a new load forgets the answers to the reads of the one before
let shown = { start: 0, end: 0 };  // the reports [start, end) are the table's rows, in order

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
  row.className = index % 2 === 1 ? "alternate" : "";
  COLUMNS.forEach((key, column) => {
    row.cells[column].textContent = report === undefined ? "" : cellText(fields[key]);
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

// Reads the blocks of the reports [start, end) and one block beyond each end, unless they are at
// hand or being read; then lets go of the blocks farthest from these.
function readBlocks(start, end) {
  if (end <= start) return;
  const first = Math.max(0, Math.floor(start / BLOCK_ROWS) - 1);
  const last = Math.min(Math.floor((total - 1) / BLOCK_ROWS), Math.floor((end - 1) / BLOCK_ROWS) + 1);
  for (let number = first; number <= last; number += 1) {
    if (!blocks.has(number)) readBlock(number);
  }
  const centre = (first + last) / 2;
  const byDistance = [...blocks.keys()].sort((a, b) => Math.abs(b - centre) - Math.abs(a - centre));
  for (const number of byDistance.slice(0, Math.max(0, blocks.size - KEPT_BLOCKS))) blocks.delete(number);
}

async function readBlock(number) {
  const load = loads;
  blocks.set(number, null);
  try {
    const received = await reportSource.range(number * BLOCK_ROWS, BLOCK_ROWS);
    // A block let go of, or read for an earlier load, is not wanted any more.
    if (load !== loads || blocks.get(number) !== null) return;
    blocks.set(number, Array.isArray(received) ? received : []);
    refillShownRows();
  } catch (error) {
    console.error("Reading reports failed:", error);
    if (load === loads && blocks.get(number) === null) blocks.delete(number);  // the next scroll asks again
  }
}

// Reads how many reports there are and the first block together, then shows the first rows.
// A failed count leaves the table empty.
async function loadReports() {
  loads += 1;
  const load = loads;
  blocks.clear();
  const firstBlock = readBlock(0);
  let count = 0;
  try {
    count = await reportSource.count();
  } catch (error) {
    console.error("Loading reports failed:", error);
  }
  await firstBlock;
  if (load !== loads) return;
  total = Number.isSafeInteger(count) && count > 0 ? count : 0;
  showRowsInView();
  refillShownRows();  // rows kept from an earlier load show this one's reports
}

$(() => {
  document.documentElement.style.setProperty("--report-row-height", ROW_HEIGHT + "px");
  $("#reportTableBody").on("scroll", showRowsInView);
  loadReports();
});
