// Report page: every stored test report, one row each, in the order the backend gives them.
const { invoke } = window.stationBridge;

const COLUMNS = ["part_no", "date", "time", "shift", "op_name", "wo", "fc", "result", "res_data", "error"];

function cellText(value) {
  return value === null || value === undefined ? "-" : String(value);
}

function reportRow(report) {
  const row = $("<tr>");
  for (const key of COLUMNS) {
    row.append($("<td>").text(cellText(report[key])));
  }
  return row;
}

async function loadReports() {
  const body = $("#reportTableBody");
  try {
    const reports = await invoke("fetch_report_entries");
    body.empty();
    for (const report of Array.isArray(reports) ? reports : []) {
      body.append(reportRow(report || {}));
    }
  } catch (error) {
    console.error("Loading reports failed:", error);
    body.empty();
  }
}

$(loadReports);
