// Dashboard: the menu of the other pages. An "Operator" is sent on to the run page at once; a
// "Supervisor" cannot use the Settings and User Register tiles. When the role cannot be read, only
// the Login Page tile works and the page asks the user to log in again.
const { invoke } = window.stationBridge;

const PAGES = {
  run: "run_page.html",
  settings: "setting_page.html",
  part: "partname.html",
  user: "user_register_page.html",
  report: "report.html",
  logic: "index.html",
};

const LOG_IN_AGAIN = "Your login could not be confirmed. Please log in again.";

// The role decides which tiles work. A tap that comes before the role is known is held and
// carried out once it is (unless the role forbids it), so no one slips past the restriction.
let accessChecked = false;
let pendingKey = null;

function showPage(key) {
  if (!Object.hasOwn(PAGES, key)) {
    return;
  }
  if (!accessChecked) {
    pendingKey = key;
    return;
  }
  window.location.href = PAGES[key];
}

function disableTile(tile) {
  tile.addClass("disabled").attr("aria-disabled", "true").off("click");
  tile.on("click", (event) => event.preventDefault());
}

async function checkUserAccess() {
  try {
    const user = await invoke("get_logged_user");
    const role = Array.isArray(user) ? user[1] : undefined;
    if (role === "Operator") {
      window.location.href = PAGES.run;
      return;
    }
    if (role === "Supervisor") {
      disableTile($("#settingsPage"));
      disableTile($("#userPage"));
      if (pendingKey === "settings" || pendingKey === "user") {
        pendingKey = null;
      }
    }
  } catch (error) {
    console.error("Role lookup failed:", error);
    $(".tile").not("#loginPage").each((_, tile) => disableTile($(tile)));
    $("#dashboard-msg").text(LOG_IN_AGAIN);
    if (pendingKey !== "logic") {
      pendingKey = null;
    }
  }
  accessChecked = true;
  if (pendingKey !== null) {
    showPage(pendingKey);
  }
}

$(function () {
  $("#runPage").on("click", () => showPage("run"));
  $("#partPage").on("click", () => showPage("part"));
  $("#userPage").on("click", () => showPage("user"));
  $("#reportPage").on("click", () => showPage("report"));
  $("#loginPage").on("click", () => showPage("logic"));
  // Settings is a plain link; before the role is known its tap is held like the others.
  $("#settingsPage").on("click", (event) => {
    if (!accessChecked) {
      event.preventDefault();
      showPage("settings");
    }
  });
  checkUserAccess();
});
