// Login page: checks the typed user name and password through the backend, records the user as
// the station's logged-in user and opens the dashboard.
import "../shared/keyboard.js";
import { INVALID_LOGIN, loginRefusal } from "./login_refusal.js";

const { invoke } = window.stationBridge;

const EMPTY_FIELDS = "Username and Password cannot be empty";


function showLoginMessage(text) {
  $("#login-msg").text(text).css({ color: "red", "font-size": "28px" });
}

async function setupLogin() {
  const username = $("#username").val().trim();
  const password = $("#password").val().trim();
  if (username === "" || password === "") {
    showLoginMessage(EMPTY_FIELDS);
    return;
  }

  let user;
  try {
    // The user is found by the password; the name and password it returns must match the typed ones.
    user = await invoke("login", { username, pwd: password });
  } catch (error) {
    console.error("Login failed:", error);
    showLoginMessage(loginRefusal(String(error)));
    return;
  }
  try {
    if (!Array.isArray(user) || user.length < 3) {
      showLoginMessage(INVALID_LOGIN);
      return;
    }
    if (user[0] !== username || user[2] !== password) {
      showLoginMessage(INVALID_LOGIN);
      return;
    }
    await invoke("login_update", { username: user[0], role: user[1] });
    window.location.href = "dashboard.html";
  } catch (error) {
    console.error("Login failed:", error);
    showLoginMessage(INVALID_LOGIN);
  }
}

// The station ends a session that went unused or whose user changed, and the page that met the
// refusal comes here with its text after the "#": the operator reads why before logging in again.
function showWhySignedOut() {
  const why = decodeURIComponent(window.location.hash.slice(1));
  if (why !== "") {
    $("#login-msg").text(why).css({ color: "#b35900", "font-size": "22px" });
  }
}

$(() => {
  $("#loginButton").on("click", setupLogin);
  showWhySignedOut();
});
