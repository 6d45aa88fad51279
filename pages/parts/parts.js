// Part table: every catalogue entry, one row each, with a delete button per row.
const { invoke } = window.stationBridge;

const COLUMNS = ["part_no", "tavrin_part_name", "wo", "fc", "cable_id", "day_target", "print_type"];

// A missing value shows "-"; an empty text stays an empty cell.
function cellText(value) {
  return value === null || value === undefined ? "-" : String(value);
}

function deleteButton(partNo) {
  return $('<button type="button" class="delete-button" aria-label="Delete">')
    .append('<img src="assets/delete.svg" alt="">')
    .on("click", () => deleteEntry(partNo));
}

// Exported for the page tests, which build a row of their own.
export function tableRow(entry) {
  const row = $("<tr>");
  for (const key of COLUMNS) {
    row.append($("<td>").text(cellText(entry[key])));
  }
  return row.append($("<td>").append(deleteButton(entry.part_no)));
}

// Rebuilds the whole body; a failed load leaves it empty.
async function loadTable() {
  let entries = [];
  try {
    entries = await invoke("fetch_part_name_entries");
  } catch (error) {
    console.error("fetch_part_name_entries failed:", error);
  }
  $("#partTableBody").empty().append(entries.map(tableRow));
}

// Deletes at once, without confirmation; a failure keeps the row.
async function deleteEntry(partNo) {
  try {
    await invoke("delete_part_entry", { partNo });
  } catch (error) {
    console.error("delete_part_entry failed:", error);
    return;
  }
  loadTable();
}

$(loadTable);
