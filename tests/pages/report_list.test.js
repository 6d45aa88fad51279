// The report page's list without the DOM: the report's columns, the summary's blocks, the block cache under scripted
// reads, the map between scroll positions and reports, and the filters from the fields.
import test from "node:test";
import assert from "node:assert/strict";
import { ReportList } from "../../pages/report/report_list.js";

const { ROW_HEIGHT, MAX_SCROLL_HEIGHT, BLOCK_ROWS, KEPT_BLOCKS, MAX_READS } = ReportList;
const VIEW = 400; // px: the report table's body on the station's screen

// A summary as the backend sends it: `count` reports whose ids start at 1 and run on unbroken.
function plainSummary(count) {
  const blocks = Math.ceil(count / BLOCK_ROWS);
  return { count, pass: count, fail: 0, block_size: BLOCK_ROWS, starts: blocks ? [[1, blocks]] : [], last_id: count };
}

// Lets every answered read run on to its end.
const settled = () => new Promise((done) => setImmediate(done));

// A block cache over `count` reports (plainSummary) whose reads wait until the test answers them.
function scriptedCache(count) {
  const list = { summary: ReportList.summaryOf(plainSummary(count)), filter: {} };
  const script = { reads: [], pending: [], mostInFlight: 0, arrivals: 0 };
  const blockOf = (fromId) => (fromId - 1) / BLOCK_ROWS;
  script.blocks = ReportList.createBlockCache({
    total: () => (list.summary ? list.summary.count : 0),
    bounds: (number) => ReportList.blockBounds(list.summary, list.filter, number),
    read: (bounds) => new Promise((resolve, reject) => {
      script.reads.push(blockOf(bounds.fromId));
      script.pending.push({ number: blockOf(bounds.fromId), bounds, resolve, reject });
      script.mostInFlight = Math.max(script.mostInFlight, script.pending.length);
    }),
    arrived: () => { script.arrivals += 1; },
  });
  // Answers the oldest read in flight with its reports ({id}), or with a failure.
  script.answer = async (fails = false) => {
    const { bounds, resolve, reject } = script.pending.shift();
    if (fails) reject("Failed to fetch report data: gone");
    else resolve(Array.from({ length: Math.min(BLOCK_ROWS, bounds.toId - bounds.fromId) }, (_, i) => ({ id: bounds.fromId + i })));
    await settled();
  };
  // Answers reads, and the reads those bring, until none is in flight.
  script.answerAll = async () => {
    for (let answers = 0; script.pending.length > 0; answers += 1) {
      assert.ok(answers < 1000, "the reads never end");
      await script.answer();
    }
  };
  script.kept = () => Array.from({ length: Math.ceil(count / BLOCK_ROWS) }, (_, n) => n).filter((n) => script.blocks.has(n));
  script.list = list;
  return script;
}

// ---- The summary and its blocks -------------------------------------------------------------------

// The table shows the test's columns in the record's order; the report in full adds the label and
// puts the long tester's reply last, where it has room.
test("the table and the report in full take their columns from the one list", () => {
  const keys = (columns) => columns.map(({ key }) => key);
  const headings = (columns) => columns.map(({ heading }) => heading);
  assert.deepEqual(keys(ReportList.TABLE_COLUMNS),
    ["part_no", "date", "time", "shift", "op_name", "wo", "fc", "result", "res_data", "error"]);
  assert.deepEqual(headings(ReportList.TABLE_COLUMNS),
    ["PART NO", "DATE", "TIME", "SHIFT", "OPERATOR NAME", "WO", "FC", "RESULT", "RESULT DATA", "ERROR"]);
  assert.deepEqual(ReportList.DETAIL_COLUMNS.map(({ key, heading }) => [heading, key]), [
    ["PART NO", "part_no"], ["DATE", "date"], ["TIME", "time"], ["SHIFT", "shift"], ["OPERATOR NAME", "op_name"],
    ["WO", "wo"], ["FC", "fc"], ["RESULT", "result"], ["ERROR", "error"], ["LABEL", "serial"],
    ["APPROVED BY", "approved_by"], ["STATION", "station"], ["RESULT DATA", "res_data"],
  ]);
});

test("the summary's compacted starts give each block's first id and its bounds, up to the last block", () => {
  // Blocks 0-1 step by 200 from 1; block 2 starts after deleted reports; blocks 3-5 step from 900.
  const summary = ReportList.summaryOf({
    count: 1150, pass: 1000, fail: 150, block_size: 200, starts: [[1, 2], 520, [900, 3]], last_id: 1700,
  });
  assert.deepEqual(summary.stretches, [{ block: 0, id: 1, count: 2 }, { block: 2, id: 520, count: 1 }, { block: 3, id: 900, count: 3 }]);
  assert.equal(summary.count, 1150);
  const starts = [0, 1, 2, 3, 4, 5, 6].map((n) => ReportList.blockStart(summary.stretches, n));
  assert.deepEqual(starts, [1, 201, 520, 900, 1100, 1300, null]);
  const bounds = [0, 1, 2, 3, 4, 5, 6].map((n) => ReportList.blockBounds(summary, {}, n));
  assert.deepEqual(bounds, [
    { fromId: 1, toId: 201 }, { fromId: 201, toId: 520 }, { fromId: 520, toId: 900 }, { fromId: 900, toId: 1100 },
    { fromId: 1100, toId: 1300 }, { fromId: 1300, toId: 1701 }, // the last block runs past the last id
    null,
  ]);
  // A filter changes nothing once the summary is there.
  assert.deepEqual(ReportList.blockBounds(summary, { result: "FAIL" }, 5), { fromId: 1300, toId: 1701 });
});

test("with no reports there is no block; before the summary only the first block of every report", () => {
  const empty = ReportList.summaryOf(plainSummary(0));
  assert.deepEqual(empty.stretches, []);
  assert.equal(ReportList.blockBounds(empty, {}, 0), null);
  assert.deepEqual(ReportList.blockBounds(null, {}, 0), { fromId: 0, toId: 2147483647 });
  assert.equal(ReportList.blockBounds(null, {}, 1), null);
  assert.equal(ReportList.blockBounds(null, { partNo: "P1" }, 0), null);
});

test("a summary that is not one is refused", () => {
  const good = plainSummary(400);
  const cases = [
    null,
    "400",
    { ...good, count: -1 },
    { ...good, count: 1.5 },
    { ...good, count: "400" },
    { ...good, block_size: 100 },
    { ...good, starts: "1" },
    { ...good, starts: [[1, 0]] },
    { ...good, starts: [1, [201.5, 1]] },
    { ...good, starts: [1, "201"] },
  ];
  for (const value of cases) assert.equal(ReportList.summaryOf(value), null, JSON.stringify(value));
  assert.notEqual(ReportList.summaryOf(good), null);
});

// ---- The block cache ----------------------------------------------------------------------------------

test("a position shows its block's report once the block is in, across the blocks' edges", async () => {
  const script = scriptedCache(1000);
  script.blocks.readBlocks(150, 260); // blocks 0 and 1
  assert.equal(script.blocks.reportAt(199), undefined); // still being read
  await script.answerAll();
  const ids = [0, 199, 200, 201, 399, 400, 999].map((index) => script.blocks.reportAt(index)?.id);
  // Report i has the id i + 1; blocks 0-2 are in (2 as the one beyond the view), 4 is not.
  assert.deepEqual(ids, [1, 200, 201, 202, 400, 401, undefined]);
  assert.deepEqual(script.reads, [0, 1, 2]);
  assert.equal(script.arrivals, 3);
});

test("a view reads its blocks nearest its middle first, then one beyond each end, two at a time and each once", async () => {
  const script = scriptedCache(5000);
  script.blocks.readBlocks(1000, 1800); // blocks 5-8, the middle between 6 and 7
  assert.deepEqual(script.reads, [6, 7]);
  await script.answerAll();
  assert.deepEqual(script.reads, [6, 7, 5, 8, 4, 9]);
  assert.equal(script.mostInFlight, MAX_READS);
  script.blocks.readBlocks(1000, 1800);
  script.blocks.readBlocks(1100, 1700);
  assert.equal(script.pending.length, 0); // all at hand

  // At the ends of the list there is nothing beyond.
  const ends = scriptedCache(1000);
  ends.blocks.readBlocks(0, 60);
  ends.blocks.readBlocks(0, 60); // asked again while being read
  await ends.answerAll();
  ends.blocks.readBlocks(950, 1000);
  await ends.answerAll();
  assert.deepEqual(ends.reads, [0, 1, 4, 3]);
});

test("a fling reads the blocks where it stops, not those of every view it passed", async () => {
  const script = scriptedCache(1000000);
  for (let step = 0; step <= 50; step += 1) script.blocks.readBlocks(step * 19000, step * 19000 + 68);
  assert.deepEqual(script.reads, [0, 95]); // the first two views' blocks, then no more in flight
  await script.answerAll();
  // Then the last view's block (4750) and those on each side.
  assert.deepEqual(script.reads, [0, 95, 4750, 4749, 4751]);
  assert.equal(script.mostInFlight, MAX_READS);
});

test("the blocks kept are the ones nearest the view, at most KEPT_BLOCKS, each read once on the way down", async () => {
  const count = 10000; // 50 blocks
  const script = scriptedCache(count);
  for (let top = 0; top < count * ROW_HEIGHT; top += VIEW) {
    const { start, end } = ReportList.rowsInView(top, VIEW, count);
    script.blocks.readBlocks(start, end);
    await script.answerAll();
    const kept = script.kept();
    assert.ok(kept.length <= KEPT_BLOCKS, `${kept.length} blocks kept at ${top}`);
    // No block let go of is nearer the view's middle than a block kept.
    const centre = (Math.floor(start / BLOCK_ROWS) + Math.floor((end - 1) / BLOCK_ROWS)) / 2;
    const far = Math.max(...kept.map((n) => Math.abs(n - centre)));
    const letGo = [...new Set(script.reads)].filter((n) => !kept.includes(n));
    assert.ok(letGo.every((n) => Math.abs(n - centre) >= far), `kept ${kept}, let go ${letGo}, at ${top}`);
  }
  assert.equal(script.reads.length, 50);
  assert.equal(new Set(script.reads).size, 50);
  assert.deepEqual(script.kept(), Array.from({ length: KEPT_BLOCKS }, (_, i) => 50 - KEPT_BLOCKS + i));

  // Back at the top, the blocks there are read again and those at the end let go.
  script.blocks.readBlocks(0, 38);
  await script.answerAll();
  assert.deepEqual(script.reads.slice(50), [0, 1]);
  assert.ok(script.kept().includes(0) && !script.kept().includes(49), String(script.kept()));
});

test("a block whose read failed is asked for again by the next view", async (t) => {
  t.mock.method(console, "error", () => {});
  const script = scriptedCache(1000);
  script.blocks.readBlocks(250, 300); // block 1
  await script.answer(true);
  assert.equal(script.blocks.has(1), false);
  assert.deepEqual(script.reads, [1]); // a failure asks for nothing by itself
  script.blocks.readBlocks(250, 300);
  await script.answerAll();
  assert.deepEqual(script.reads, [1, 1, 0, 2]);
  assert.equal(script.blocks.reportAt(250).id, 251);
});

test("a new load forgets the blocks, and the answers to the reads of the load before", async () => {
  const script = scriptedCache(1000);
  script.blocks.readBlocks(0, 60);
  assert.deepEqual(script.reads, [0]);
  const before = script.blocks.loads;
  assert.equal(script.blocks.clear(), before + 1);
  assert.equal(script.blocks.loads, before + 1);
  assert.equal(script.blocks.size, 0);

  // A filtered load: no block can be read until its summary comes. Its reports have the ids
  // 5001-5300, its block 0 those from 5001 (read as the fixture's block 25).
  script.list.summary = null;
  script.list.filter = { result: "PASS" };
  script.blocks.readBlocks(0, 60);
  assert.deepEqual(script.reads, [0]);
  script.list.summary = ReportList.summaryOf({ ...plainSummary(300), starts: [[5001, 2]], last_id: 5300 });
  script.blocks.readBlocks(0, 60);
  assert.deepEqual(script.reads, [0, 25]);

  await script.answer(); // the earlier load's block 0 comes while this load's is on its way
  assert.equal(script.blocks.reportAt(0), undefined);
  assert.equal(script.arrivals, 0);
  await script.answerAll();
  assert.deepEqual([script.blocks.reportAt(0).id, script.blocks.reportAt(299).id], [5001, 5300]);
  assert.deepEqual(script.reads, [0, 25, 26]);
  assert.equal(script.blocks.size, 2);
});

// ---- Scrolling ------------------------------------------------------------------------------------------

// Lists of reports below the scroll area's cap and above it, where a pixel of scrolling moves
// several rows.
const LISTS = [5000, 1000000];

test("a report put at the top of the view comes back as the report at the top", () => {
  for (const total of LISTS) {
    const listHeight = total * ROW_HEIGHT;
    const scrollHeight = Math.min(listHeight, MAX_SCROLL_HEIGHT);
    for (const index of [0, 1, 2, 7, total / 2 + 3, total - 40, total - 9]) {
      const top = index * ROW_HEIGHT;
      const scrollTop = ReportList.scrollTopFor(top, VIEW, scrollHeight, listHeight);
      const where = `${total} reports, report ${index}`;
      assert.ok(Math.abs(ReportList.listTop(scrollTop, VIEW, scrollHeight, listHeight) - top) < 1e-6, where);
      // The table holds the report with its top edge at the view's top.
      const rows = ReportList.rowsInView(scrollTop, VIEW, total);
      assert.ok(rows.start <= index && index < rows.end, where);
      assert.ok(Math.abs(rows.above + (index - rows.start) * ROW_HEIGHT - scrollTop) < 1e-6, where);
    }
  }
});

test("a report scrolled to sits whole in the view, also the first and the last", () => {
  for (const total of LISTS) {
    for (const index of [0, 1, 5, total / 2, total - 2, total - 1]) {
      const scrollTop = ReportList.scrollTopForReport(index, VIEW, total);
      const rows = ReportList.rowsInView(scrollTop, VIEW, total);
      const rowTop = rows.above + (index - rows.start) * ROW_HEIGHT;
      const where = `${total} reports, report ${index}: ${JSON.stringify(rows)} at ${scrollTop}`;
      assert.ok(rows.start <= index && index < rows.end, where);
      assert.ok(rowTop >= scrollTop - 1e-6 && rowTop + ROW_HEIGHT <= scrollTop + VIEW + 1e-6, where);
      // In the middle of the view, unless an end of the list is nearer.
      if (index >= 5 && index < total - 5) assert.ok(Math.abs(rowTop - scrollTop - (VIEW - ROW_HEIGHT) / 2) < 1e-6, where);
    }
    assert.equal(ReportList.scrollTopForReport(0, VIEW, total), 0);
    assert.equal(ReportList.scrollTopForReport(total - 1, VIEW, total), Math.min(total * ROW_HEIGHT, MAX_SCROLL_HEIGHT) - VIEW);
  }
});

test("the rows held and the spacers fill the scroll area, which never passes the cap, from end to end", () => {
  for (const total of LISTS) {
    const scrollHeight = Math.min(total * ROW_HEIGHT, MAX_SCROLL_HEIGHT);
    const range = scrollHeight - VIEW;
    for (const scrollTop of [0, 1, 51, 52, 53, 10000, range / 3, range - 53, range - 52, range - 1, range]) {
      const rows = ReportList.rowsInView(scrollTop, VIEW, total);
      const where = `${total} reports at ${scrollTop}: ${JSON.stringify(rows)}`;
      assert.ok(Math.abs(rows.above + (rows.end - rows.start) * ROW_HEIGHT + rows.below - scrollHeight) < 1e-6, where);
      assert.ok(rows.above >= 0 && rows.below >= 0 && rows.end - rows.start < 100, where);
      // The rows in view are among those held.
      assert.ok(rows.above <= scrollTop && scrollTop + VIEW <= scrollHeight - rows.below, where);
    }
    const first = ReportList.rowsInView(0, VIEW, total);
    assert.deepEqual([first.start, first.above], [0, 0]);
    for (const pastTheEnd of [range, range + 1, scrollHeight * 2]) {
      const last = ReportList.rowsInView(pastTheEnd, VIEW, total);
      assert.deepEqual([last.end, last.below, last.above + (last.end - last.start) * ROW_HEIGHT], [total, 0, scrollHeight]);
    }
  }
});

test("a list shorter than the view, or a row longer, is all its rows, without spacers", () => {
  for (const scrollTop of [0, 30, 68, 400]) {
    assert.deepEqual(ReportList.rowsInView(scrollTop, VIEW, 5), { start: 0, end: 5, above: 0, below: 0 });
    // A row more than a view: its last row ends where the scroll area does.
    assert.deepEqual(ReportList.rowsInView(scrollTop, VIEW, 9), { start: 0, end: 9, above: 0, below: 0 });
  }
  assert.deepEqual(ReportList.rowsInView(0, VIEW, 0), { start: 0, end: 0, above: 0, below: 0 });
  assert.equal(ReportList.scrollTopForReport(3, VIEW, 5), 0);
});

// ---- The filters --------------------------------------------------------------------------------------

test("the filters are the fields set, trimmed; a date not written yyyy-mm-dd refuses them all", () => {
  const cases = [
    [{ from: "", to: "", partNo: "", result: "", opName: "" }, {}],
    [{ from: null, to: undefined, partNo: "  ", result: "", opName: "" }, {}],
    [{ from: " 2026-05-01 ", to: "2026-05-02", partNo: "P1", result: "FAIL", opName: "op 1" },
      { from: "2026-05-01", to: "2026-05-02", partNo: "P1", result: "FAIL", opName: "op 1" }],
    [{ from: "", to: "", partNo: "2026/05/01", result: "", opName: "" }, { partNo: "2026/05/01" }], // only dates are checked
    [{ from: "5/3/2026", to: "", partNo: "P1", result: "", opName: "" }, null],
    [{ from: "2026-05-01", to: "2026-5-2", partNo: "", result: "", opName: "" }, null],
    [{ from: "2026-05-01x", to: "", partNo: "", result: "", opName: "" }, null],
  ];
  for (const [values, filter] of cases) {
    assert.deepEqual(ReportList.filterFromValues(values), filter, JSON.stringify(values));
  }
  assert.equal(ReportList.noFilter({}), true);
  assert.equal(ReportList.noFilter({ result: "PASS" }), false);
});
