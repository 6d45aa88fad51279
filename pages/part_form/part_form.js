// Part form: adds a part with all its fields, changes a part by its part number, or deletes it.
// A Supervisor may only change WO and Cable Id of a part named by its part number.
import { showPopup } from "../shared/popups.js";
import "../shared/keyboard.js";
import { dayTargetNumber } from "./day_target.js";

const { invoke } = window.stationBridge;

const POPUP_DISPLAY_MS = 3000;
const POPUP_REMOVAL_MS = 500;
const CLEAR_AFTER_MS = 3000;

const FIELD_IDS = ["part_no", "tavrin_part_name", "wo", "fc", "cable_id", "day_target", "print_type"];

// A Supervisor keeps these fields; every other input of the page (the keyboard's entry field
// included) is disabled. Part Number stays open because it names the part to update.
const SUPERVISOR_FIELDS = "#part_no, #wo, #cable_id, #tavrin_part_name";

let role = "Supervisor"; // read at load; the most limited form until it is known, and when the lookup fails

function field(id) {
  return $("#" + id).val().trim();
}

function clearForm() {
  for (const id of FIELD_IDS) {
    $("#" + id).val("");
  }
}

function showFormPopup(text, className) {
  showPopup(text, className, POPUP_DISPLAY_MS, POPUP_REMOVAL_MS);
}

function announceAndClear(text, className) {
  showFormPopup(text, className);
  setTimeout(clearForm, CLEAR_AFTER_MS);
}

// --- ADD ----------------------------------------------------------------------------------------

// Marks every blank field red and unmarks the filled ones; true when none was blank.
function markBlankFields() {
  let allFilled = true;
  for (const id of FIELD_IDS) {
    const blank = field(id) === "";
    $("#" + id).toggleClass("input-error", blank);
    allFilled = allFilled && !blank;
  }
  return allFilled;
}

async function addPart() {
  if (!markBlankFields()) {
    showFormPopup("Please fill in all required fields.", "required-message");
    return;
  }
  try {
    await invoke("add_part", {
      tavrinPartName: field("tavrin_part_name"),
      partNo: field("part_no"),
      wo: field("wo"),
      fc: field("fc"),
      cableId: field("cable_id"),
      dayTarget: Number(dayTargetNumber($("#day_target").val())),
      printType: field("print_type"),
    });
  } catch (error) {
    console.error("add_part failed:", error);
    if (String(error).includes("Part number already exists")) {
      showFormPopup("Part Number already exists. Please enter a different part", "error-message");
    }
    return;
  }
  announceAndClear(" Added Successfully!", "success-message");
}

// --- UPDATE -------------------------------------------------------------------------------------

function updateRequest(partNo) {
  if (role === "Supervisor") {
    return ["update_part_limited_by_number", { partNo, wo: field("wo"), cableId: field("cable_id") }];
  }
  return [
    "update_part_by_number",
    {
      partNo,
      wo: field("wo"),
      fc: field("fc"),
      cableId: field("cable_id"),
      dayTarget: dayTargetNumber($("#day_target").val()).toString(),
      printType: field("print_type"),
    },
  ];
}

async function updatePart() {
  const partNo = field("part_no");
  if (partNo === "") {
    return;
  }
  const [command, args] = updateRequest(partNo);
  try {
    await invoke(command, args);
  } catch (error) {
    console.error(command + " failed:", error);
    return;
  }
  announceAndClear("Updated Successfully!", "update-message");
}

// --- DELETE -------------------------------------------------------------------------------------

async function deletePart() {
  const partNo = field("part_no");
  if (partNo === "") {
    alert("Please enter the part number to delete.");
    return;
  }
  try {
    await invoke("delete_part_by_number", { partNo });
  } catch (error) {
    console.error("delete_part_by_number failed:", error);
    return;
  }
  announceAndClear("Deleted Successfully!", "delete-message");
}

// --- start --------------------------------------------------------------------------------------

function limitToSupervisor() {
  $("#addButton, #deleteButton").hide();
  $("input").not(SUPERVISOR_FIELDS).prop("disabled", true);
}

async function loadRole() {
  try {
    const user = await invoke("get_logged_user");
    role = user[1];
  } catch (error) {
    console.error("get_logged_user failed:", error);
    role = "Supervisor"; // the most limited form when the role is unknown
  }
  if (role === "Supervisor") {
    limitToSupervisor();
  }
}

$(function () {
  $("#addButton").on("click", addPart);
  $("#updateButton").on("click", updatePart);
  $("#deleteButton").on("click", deletePart);
  loadRole();
});
