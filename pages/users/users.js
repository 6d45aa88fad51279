// User table: the registered users, each with a delete button (no confirmation, no role check).
const { invoke } = window.stationBridge;

const COLUMNS = ["username", "password", "role"];

function cellText(value) {
  return value === null || value === undefined ? "-" : String(value);
}

function userRow(user) {
  const row = $("<tr>");
  for (const key of COLUMNS) {
    row.append($("<td>").text(cellText(user[key])));
  }
  const remove = $('<button type="button" class="delete-button" aria-label="Delete">')
    .append('<img src="assets/delete.svg" alt="">')
    .on("click", () => deleteUser(user.username));
  row.append($('<td class="action-cell">').append(remove));
  return row;
}

async function loadUsers() {
  const body = $("#userTableBody");
  try {
    const users = await invoke("fetch_user_entries");
    body.empty();
    for (const user of Array.isArray(users) ? users : []) {
      body.append(userRow(user || {}));
    }
  } catch (error) {
    console.error("Loading users failed:", error);
    body.empty();
  }
}

async function deleteUser(username) {
  try {
    await invoke("delete_user_entry", { username });
    await loadUsers();
  } catch (error) {
    console.error("Deleting user failed:", error);
  }
}

$(loadUsers);
