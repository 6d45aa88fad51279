// Settings page: five sections of station settings. Each section loads its values when the page
// opens and stores them with its own Save button; the run page reads them when it next opens.
import { showPopup } from "../shared/popups.js";
import "../shared/keyboard.js";

const { invoke } = window.stationBridge;

const SAVED_TEXT = " Saved Successfully!";
const SAVED_DISPLAY_MS = 1000;
const SAVED_REMOVAL_MS = 500;

// --- side bar -------------------------------------------------------------------------------

function showSection(sectionId) {
  $(".settings-section").each(function () {
    $(this).toggle(this.id === sectionId);
  });
  $(".sidebar-button").each(function () {
    $(this).toggleClass("active", this.dataset.section === sectionId);
  });
}

// --- shift time lists -----------------------------------------------------------------------

// 01:00 AM, 01:00 PM, 01:15 AM, 01:15 PM, ... 12:45 AM, 12:45 PM (96 entries, no 00:00).
function shiftTimes() {
  const twoDigits = (n) => String(n).padStart(2, "0");
  const times = [];
  for (let hour = 1; hour <= 12; hour++) {
    for (const minute of [0, 15, 30, 45]) {
      for (const half of ["AM", "PM"]) {
        times.push(twoDigits(hour) + ":" + twoDigits(minute) + " " + half);
      }
    }
  }
  return times;
}

function fillTimeLists() {
  const options = shiftTimes().map((time) => $("<option>").val(time).text(time));
  $("#start-time").append(options.map((o) => o.clone()));
  $("#end-time").append(options);
}

// --- drop-down lists ------------------------------------------------------------------------

function openList(list) {
  $(".dropdown-list").not(list).hide();
  $(list).show();
}

// Marks the one item whose `data-value` is exactly `value` as chosen, and no other.
function markChosen(list, value) {
  $(list)
    .children("li")
    .each(function () {
      $(this).toggleClass("selected", this.dataset.value === value);
    });
}

function bindPortList(field, list) {
  $(field).on("click", () => openList(list));
  $(list).on("click", "li", function () {
    $(field).val($(this).text().trim());
    markChosen(list, this.dataset.value);
    $(list).hide();
  });
  $(document).on("click", function (event) {
    if ($(event.target).closest(field + ", " + list).length === 0) {
      $(list).hide();
    }
  });
}

function bindOptionList(field, list) {
  $(field).on("focus click", () => openList(list));
  $(list).on("click", "li", function () {
    $(field).val(this.dataset.value);
    markChosen(list, this.dataset.value);
    $(list).hide();
  });
  $(document).on("click", function (event) {
    if ($(event.target).closest(".field").length === 0) {
      $(list).hide();
    }
  });
}

// --- loading (each step on its own: a failure leaves only its own fields empty) --------------

async function loadPortList() {
  try {
    const text = await invoke("list_ports");
    const names = String(text)
      .split("\n")
      .filter((line) => line.trim() !== "");
    for (const list of ["#tavrin-port-list", "#printer-port"]) {
      $(list).append(names.map((name) => $("<li>").text(name).attr("data-value", name)));
    }
  } catch (error) {
    console.error("list_ports failed:", error);
  }
}

async function loadPortSetting() {
  try {
    const ports = await invoke("get_port_setting");
    $("#tavrin-port").val(ports[0] ?? "");
    $("#print-port").val(ports[1] ?? "");
  } catch (error) {
    console.error("get_port_setting failed:", error);
  }
}

async function loadRejectionSetting() {
  try {
    const [password, bin, both] = await invoke("get_rejection_setting");
    if (both === "true") {
      $("#both").prop("checked", true);
    } else if (password === "true") {
      $("#settings-password").prop("checked", true);
    } else if (bin === "true") {
      $("#rejection-bin").prop("checked", true);
    }
  } catch (error) {
    console.error("get_rejection_setting failed:", error);
  }
}

async function loadPrinterSetting() {
  try {
    const [size, type] = await invoke("get_printer_setting");
    if (size) {
      $("#print-size").val(size);
      markChosen("#print-size-options", size);
    }
    if (type) {
      $("#print-type").val(type);
      markChosen("#print-type-options", type);
    }
  } catch (error) {
    console.error("get_printer_setting failed:", error);
  }
}

async function loadShiftSetting() {
  try {
    const [start, end, name, target] = await invoke("get_shift_setting");
    // A time that is not in the list leaves the list with no chosen entry.
    $("#start-time").val(start ?? "");
    $("#end-time").val(end ?? "");
    $("#shift-name").val(name ?? "");
    $("#shift-target").val(target ?? "");
  } catch (error) {
    console.error("get_shift_setting failed:", error);
  }
}

async function loadCycleSetting() {
  try {
    const [cycle, cyclePin, rejectionPin] = await invoke("get_cycle_setting");
    $("#cycleCheckbox").prop("checked", cycle === "true");
    $("#rejectionCheckbox").val(rejectionPin ?? "");
    $("#cycle-pin").val(cyclePin ?? "");
  } catch (error) {
    console.error("get_cycle_setting failed:", error);
  }
}

// --- saving -----------------------------------------------------------------------------------

// Stores one section; success shows the saved popup, failure the section's alert.
async function store(command, args, failureText) {
  try {
    await invoke(command, args);
  } catch (error) {
    console.error(command + " failed:", error);
    alert(failureText);
    return;
  }
  showPopup(SAVED_TEXT, "success-message", SAVED_DISPLAY_MS, SAVED_REMOVAL_MS);
}

function savePortSettings() {
  const tavrinPort = $("#tavrin-port").val();
  const printerPort = $("#print-port").val();
  if (tavrinPort === "" || printerPort === "") {
    alert("Please select both port settings");
    return;
  }
  return store("store_port_setting", { tavrinPort, printerPort }, "Failed to save port settings");
}

function saveRejectionSetting() {
  const choice = $('input[name="rejection-setting"]:checked').val();
  if (choice === undefined) {
    alert("Please select a rejection setting option.");
    return;
  }
  const both = choice === "both";
  const password = choice === "password" || both;
  const bin = choice === "rejection_bin" || both;
  return store(
    "store_rejection_setting",
    { settingsPassword: String(password), rejectionBin: String(bin), both: String(both) },
    "Failed to save rejection settings"
  );
}

function savePrinterSetting() {
  return store(
    "store_printer_setting",
    { printSize: $("#print-size").val().trim(), printType: $("#print-type").val().trim() },
    "Failed to save printer settings"
  );
}

function saveShiftSetting() {
  // A select with no chosen entry reads as null.
  const startTime = $("#start-time").val() ?? "";
  const endTime = $("#end-time").val() ?? "";
  const shiftName = $("#shift-name").val();
  const shiftTarget = $("#shift-target").val();
  if (startTime === "" || endTime === "" || shiftName === "" || shiftTarget === "") {
    alert("Please fill all shift settings, including Start and End Time.");
    return;
  }
  return store(
    "store_shift_setting",
    { startTime, endTime, shiftName, shiftTarget },
    "Failed to save shift settings."
  );
}

function saveCycleSetting() {
  return store(
    "store_cycle_setting",
    {
      cycle: String($("#cycleCheckbox").prop("checked")),
      rejection: $("#rejectionCheckbox").val().trim(),
      cyclePn: $("#cycle-pin").val().trim(),
    },
    "Failed to save cycle or rejection settings."
  );
}

// --- start ------------------------------------------------------------------------------------

$(function () {
  $(".sidebar").on("click", ".sidebar-button", function () {
    showSection(this.dataset.section);
  });
  showSection("port-setting");

  fillTimeLists();
  bindPortList("#tavrin-port", "#tavrin-port-list");
  bindPortList("#print-port", "#printer-port");
  bindOptionList("#print-size", "#print-size-options");
  bindOptionList("#print-type", "#print-type-options");

  $("#save-port-settings").on("click", savePortSettings);
  $("#rejection-setting .save-button").on("click", saveRejectionSetting);
  $("#printer-setting .save-button").on("click", savePrinterSetting);
  $("#shift-setting .save-button").on("click", saveShiftSetting);
  $("#cycle-setting .save-button").on("click", saveCycleSetting);

  loadPortList();
  loadPortSetting();
  loadRejectionSetting();
  loadPrinterSetting();
  loadShiftSetting();
  loadCycleSetting();
});
