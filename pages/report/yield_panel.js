// The report page's yield view: in place of the table, for what the filters select, the passes,
// fails and first-pass yield per hour of one day, per shift of one week, or per part, each drawn as
// a chart. The Yield button switches between the table and this view; the arrows step the day or
// the week; a tapped bar's numbers show under the chart. The numbers come from summarize_yield, which
// counts the same reports as the count line above (YieldView: the series; YieldCharts: the drawing).
//
// The page tells the view its filters each time it reads the reports for them (the event
// "reports-filtered" on the document, with the filters as detail): report.js imports this module,
// which so listens before the page's first read.
import { YieldView } from "./yield_view.js";
import { YieldCharts } from "./yield_charts.js";

const yieldSource = {
  groups: (by, filter) => window.stationBridge.invoke("summarize_yield", { by, ...filter }),
};

const state = {
  filter: {},
  view: "hours",
  day: null,  // the day shown (hours), or a day of the week shown (shifts)
  loads: 0,   // a newer load makes the answer to an older one unwanted
};

function today() {
  const now = new Date();
  const two = (n) => String(n).padStart(2, "0");
  return `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
}

function shown() {
  return !document.getElementById("yieldView").hidden;
}

// The chart's text size: the page's label size, which grows with the screen.
function fontSize() {
  return Math.max(15, parseFloat(getComputedStyle(document.getElementById("yieldPicked")).fontSize) || 15);
}

function showPicked(text) {
  document.getElementById("yieldPicked").textContent = text;
}

function draw(series) {
  document.getElementById("yieldTitle").textContent = series.title;
  document.getElementById("yieldTotals").textContent = "Total: " + YieldView.countsText(series.totals);
  showPicked("Tap a bar for its numbers.");
  YieldCharts.draw(document.getElementById("yieldChart"), series, {
    fontSize: fontSize(),
    picked: (group) => showPicked(YieldView.groupText(group)),
  });
}

// Reads the groups of the view and day shown and draws them. Days the filters leave out draw
// empty, without asking.
async function load() {
  const load = ++state.loads;
  const { view, day } = state;
  const asked = YieldView.askedFilter(view, state.filter, day);
  let rows = [];
  if (asked) {
    try {
      const received = await yieldSource.groups(YieldView.VIEWS[view].by, asked);
      rows = Array.isArray(received) ? received : [];
    } catch (error) {
      if (load !== state.loads) return;
      console.error("Reading the yield failed:", error);
      document.getElementById("yieldTotals").textContent = `The yield could not be read: ${error}`;
      return;
    }
  }
  if (load !== state.loads) return;
  draw(YieldView.viewSeries(view, rows, day));
}

function showView(view) {
  state.view = view;
  $(".yield-tab").each(function () {
    $(this).toggleClass("active", this.dataset.view === view);
  });
  const steps = YieldView.VIEWS[view].step > 0;
  $("#yieldEarlier, #yieldLater").css("visibility", steps ? "visible" : "hidden");
  load();
}

function step(direction) {
  state.day = YieldView.addDays(state.day, direction * YieldView.VIEWS[state.view].step);
  load();
}

// The table or the yield view, in the same place.
function toggle() {
  const view = document.getElementById("yieldView");
  view.hidden = !view.hidden;
  $(".report-wrap").toggle(view.hidden);
  $("#yieldButton").text(view.hidden ? "Yield" : "Table").toggleClass("active", !view.hidden);
  if (!view.hidden) load();
}

document.addEventListener("reports-filtered", (event) => {
  state.filter = { ...event.detail };
  state.day = YieldView.startDay(state.filter, today());
  if (shown()) load();
});

$(() => {
  if (state.day === null) state.day = today();
  $("#yieldButton").on("click", toggle);
  $(".yield-tab").on("click", function () { showView(this.dataset.view); });
  $("#yieldEarlier").on("click", () => step(-1));
  $("#yieldLater").on("click", () => step(1));
  $("#yieldPicked").on("click", () => showPicked("Tap a bar for its numbers."));
  Chart.defaults.font.family = getComputedStyle(document.body).fontFamily;
});
