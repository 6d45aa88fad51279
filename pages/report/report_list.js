// The report page's list without the DOM: the report's columns, the summary of what the filters select and the blocks of
// reports read by its ids, the blocks kept near the view, the map between a scroll position and the
// reports in view, and the filters from the fields' values.
//
// A module: report.js and Node's tests import it.
export const ReportList = (() => {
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

  // ---- The report's columns ------------------------------------------------------------------------

  // Each column of a report record as the page shows it: its member, its heading, whether the table
  // has it (the label, the approver and the station are in the report in full only), and whether it is long (the tester's reply,
  // last in the report in full). The table's column widths are in report.css.
  const COLUMNS = [
    { key: "part_no", heading: "PART NO" },
    { key: "date", heading: "DATE" },
    { key: "time", heading: "TIME" },
    { key: "shift", heading: "SHIFT" },
    { key: "op_name", heading: "OPERATOR NAME" },
    { key: "wo", heading: "WO" },
    { key: "fc", heading: "FC" },
    { key: "result", heading: "RESULT" },
    { key: "res_data", heading: "RESULT DATA", long: true },
    { key: "error", heading: "ERROR" },
    { key: "serial", heading: "LABEL", inTable: false },
    { key: "approved_by", heading: "APPROVED BY", inTable: false },
    { key: "station", heading: "STATION", inTable: false },
  ];
  const TABLE_COLUMNS = COLUMNS.filter((column) => column.inTable !== false);
  const DETAIL_COLUMNS = COLUMNS.filter((column) => !column.long).concat(COLUMNS.filter((column) => column.long));

  // ---- The filters ------------------------------------------------------------------------------

  function noFilter(filter) {
    return Object.keys(filter).length === 0;
  }

  // The filters the fields' values ({from, to, partNo, result, opName}) set, without the empty
  // ones; null when a date is not yyyy-mm-dd.
  function filterFromValues(values) {
    const chosen = {};
    for (const [key, raw] of Object.entries(values)) {
      const value = String(raw || "").trim();
      if (value === "") continue;
      if ((key === "from" || key === "to") && !DATE_PATTERN.test(value)) return null;
      chosen[key] = value;
    }
    return chosen;
  }

  // ---- The summary and its blocks -----------------------------------------------------------------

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

  // The summary as the page keeps it, with its starts as stretches; null when it is not one.
  function summaryOf(value) {
    if (value === null || typeof value !== "object" || !Number.isSafeInteger(value.count) || value.count < 0 ||
        !Array.isArray(value.starts) || value.block_size !== BLOCK_ROWS) {
      return null;
    }
    const stretches = stretchesOf(value.starts);
    return stretches ? { ...value, stretches } : null;
  }

  // The id of the first report of block `number`, or null past the last block.
  function blockStart(stretches, number) {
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

  // The ids that bound block `number`: from the summary, or, for the first block before the summary
  // has come, the first reports there are. Null while unknown.
  function blockBounds(summary, filter, number) {
    if (!summary) return number === 0 && noFilter(filter) ? { fromId: 0, toId: LAST_ID } : null;
    const fromId = blockStart(summary.stretches, number);
    if (fromId === null) return null;
    const next = blockStart(summary.stretches, number + 1);
    return { fromId, toId: next === null ? summary.last_id + 1 : next };
  }

  // The blocks of reports near the view, read as they are wanted. What it needs from the page:
  //   total()        the reports in the list
  //   bounds(number) the ids that bound block `number`, null while unknown
  //   read(bounds)   a promise of the block's reports
  //   arrived()      a block for the current load has come
  function createBlockCache({ total, bounds, read, arrived }) {
    const blocks = new Map();  // block number -> its reports, or null while it is being read
    let loads = 0;  // a new load forgets the answers to the reads of the one before
    let reading = 0;  // block reads in flight
    let wanted = { start: 0, end: 0 };  // the reports the view last wanted

    // Report `index`, or undefined while its block has not arrived.
    function reportAt(index) {
      const block = blocks.get(Math.floor(index / BLOCK_ROWS));
      return block ? block[index % BLOCK_ROWS] : undefined;
    }

    // Reads the blocks of the reports [start, end), nearest the view first, then one block beyond
    // each end, unless they are at hand or being read, at most MAX_READS at a time: the rows shown
    // come first, and a fling across years of reports reads the blocks where it stops, not those of
    // every view it passed. Then lets go of the blocks farthest from these.
    function readBlocks(start, end) {
      wanted = { start, end };
      if (end <= start) return;
      const firstShown = Math.floor(start / BLOCK_ROWS);
      const lastShown = Math.floor((end - 1) / BLOCK_ROWS);
      const centre = (firstShown + lastShown) / 2;
      const shownBlocks = [];
      for (let number = firstShown; number <= lastShown; number += 1) shownBlocks.push(number);
      shownBlocks.sort((a, b) => Math.abs(a - centre) - Math.abs(b - centre));
      const beyond = [firstShown - 1, lastShown + 1].filter((number) => number >= 0 && number * BLOCK_ROWS < total());
      const missing = (number) => !blocks.has(number);
      const toRead = shownBlocks.some(missing) ? shownBlocks : shownBlocks.concat(beyond);
      for (const number of toRead.filter(missing)) {
        if (reading >= MAX_READS) break;
        readBlock(number);
      }
      const byDistance = [...blocks.keys()].sort((a, b) => Math.abs(b - centre) - Math.abs(a - centre));
      for (const number of byDistance.slice(0, Math.max(0, blocks.size - KEPT_BLOCKS))) blocks.delete(number);
    }

    async function readBlock(number) {
      const load = loads;
      const at = bounds(number);
      if (!at) return;
      blocks.set(number, null);
      reading += 1;
      let received;
      try {
        received = await read(at);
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
        arrived();
      }
      readBlocks(wanted.start, wanted.end);  // the blocks the view wanted while this one was read
    }

    // Lets go of every block, and of the answers to the reads in flight: a new load, whose number
    // it returns.
    function clear() {
      loads += 1;
      blocks.clear();
      return loads;
    }

    return {
      reportAt,
      readBlocks,
      readBlock,
      clear,
      has: (number) => blocks.has(number),
      get size() { return blocks.size; },  // blocks kept, with those being read
      get loads() { return loads; },
    };
  }

  // ---- Scrolling ----------------------------------------------------------------------------------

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

  // The reports a table of `total` rows holds at the scroll position `position` of a view `view` px
  // high: those in view and the margins that fit, [start, end), and the heights of the spacers that
  // stand for the reports above and below them.
  function rowsInView(position, view, total) {
    const listHeight = total * ROW_HEIGHT;
    const scrollHeight = Math.min(listHeight, MAX_SCROLL_HEIGHT);
    const scrollTop = Math.max(0, Math.min(position, scrollHeight - view));
    const top = listTop(scrollTop, view, scrollHeight, listHeight);
    const first = Math.floor(top / ROW_HEIGHT);
    const last = Math.min(total, Math.ceil((top + view) / ROW_HEIGHT));
    // Report i's top edge in the scroll area, for this scroll position.
    const rowTop = (index) => scrollTop - top + index * ROW_HEIGHT;

    let start = Math.max(0, first - MARGIN_ROWS);
    let end = Math.min(total, last + MARGIN_ROWS);
    while (start < first && rowTop(start) < 0) start += 1;
    while (end > last && rowTop(end) > scrollHeight) end -= 1;
    return { start, end, above: rowTop(start), below: scrollHeight - rowTop(end) };
  }

  // The scroll position that puts report `index` in the middle of the view.
  function scrollTopForReport(index, view, total) {
    const listHeight = total * ROW_HEIGHT;
    const top = Math.max(0, Math.min(index * ROW_HEIGHT - (view - ROW_HEIGHT) / 2, listHeight - view));
    return scrollTopFor(top, view, Math.min(listHeight, MAX_SCROLL_HEIGHT), listHeight);
  }

  return {
    TABLE_COLUMNS,
    DETAIL_COLUMNS,
    ROW_HEIGHT,
    MAX_SCROLL_HEIGHT,
    BLOCK_ROWS,
    KEPT_BLOCKS,
    MAX_READS,
    noFilter,
    filterFromValues,
    summaryOf,
    blockStart,
    blockBounds,
    createBlockCache,
    listTop,
    scrollTopFor,
    rowsInView,
    scrollTopForReport,
  };
})();
