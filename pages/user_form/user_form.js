// User registration: a user name, a password and one of the four roles.
import { showPopup } from "../shared/popups.js";
import "../shared/keyboard.js";

const { invoke } = window.stationBridge;

const PASSWORD_IN_USE = "password is already in use";

async function registerUser(event) {
  // The web view has already refused an empty required field; blanks-only still get here.
  event.preventDefault();
  const form = event.target;
  const userName = $("#reg-username").val().trim();
  const password = $("#reg-password").val().trim();
  const userType = $("#user-type").val();
  if (userName === "" || password === "" || !userType) {
    alert("All fields are required!");
    return;
  }

  try {
    await invoke("register_user", { userName, password, userType });
    showPopup(" Saved Successfully!", "success-message", 1000, 500);
    setTimeout(() => form.reset(), 2000);
  } catch (error) {
    const text = String(error);
    console.error("Registration failed:", text);
    if (text.includes(PASSWORD_IN_USE)) {
      showPopup("Oops! This password is already in use. Try a new one!", "error-message", 1000, 1000);
    } else {
      alert("Failed to register user: " + text);
    }
  }
}

$(function () {
  $("#register-form").on("submit", registerUser);
});
