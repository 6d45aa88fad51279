// Draws a yield series (YieldView) with Chart.js, the same on the report page and in the plant
// report: a bar a group, its passes and fails stacked (reports on the left axis), the first-pass
// yield as a line on its own axis (0-100 %, on the right) with its figure above each point where
// the bars leave room for it. Nothing is shown only under a pointer: a tap on a bar (or anywhere
// above or below it) hands its group to `picked`, which shows its numbers, and the bar is marked.
//
// A module: the report page's yield panel imports it; the plant report carries it as a plain
// script (tools/station-db), after the chart library.
export const YieldCharts = (() => {
  "use strict";

  const COLORS = {
    pass: "#22c55e",
    fail: "#e5484d",
    yield: "#facc15",
    text: "#eef2fa",
    muted: "#9fb0cf",
    grid: "rgba(159, 176, 207, 0.22)",
  };

  // The yield's figure above each of its points, where the bars' spacing leaves room for it.
  const yieldFigures = {
    id: "yieldFigures",
    afterDatasetsDraw(chart, _args, options) {
      const line = chart.getDatasetMeta(2);
      const values = chart.data.datasets[2].data;
      if (line.hidden || values.length === 0) return;
      const { ctx, chartArea } = chart;
      const room = (chartArea.right - chartArea.left) / values.length;
      ctx.save();
      ctx.font = `600 ${options.size}px ${Chart.defaults.font.family}`;
      ctx.fillStyle = options.color;
      ctx.textAlign = "center";
      line.data.forEach((point, index) => {
        const value = values[index];
        if (value === null || value === undefined) return;
        const text = value.toFixed(1);
        if (ctx.measureText(text).width + 6 > room) return;
        // Above the point, or below it where the chart's top edge leaves no room.
        const above = point.y - 6 - options.size >= chartArea.top;
        ctx.textBaseline = above ? "bottom" : "top";
        ctx.fillText(text, point.x, above ? point.y - 6 : point.y + 6);
      });
      ctx.restore();
    },
  };

  // Draws `series` on `canvas` (replacing what was drawn there) and answers the chart.
  //   fontSize  px of every text of the chart (the page's label size: 15 px and up)
  //   picked    called with the group of a tapped bar
  function draw(canvas, series, { fontSize = 15, picked = () => {} } = {}) {
    const drawn = Chart.getChart(canvas);
    if (drawn) drawn.destroy();
    const groups = series.groups;
    const font = { size: fontSize };
    const ticks = { color: COLORS.text, font };
    // Short names (hours, shifts) all fit under their bars; longer ones (parts) are thinned out
    // where they would overlap.
    const shortNames = groups.every((g) => String([].concat(g.label)[0]).length <= 3);
    const chart = new Chart(canvas, {
      data: {
        labels: groups.map((g) => g.label),
        datasets: [
          { type: "bar", label: "PASS", data: groups.map((g) => g.pass), backgroundColor: COLORS.pass,
            stack: "reports", yAxisID: "reports", order: 2 },
          { type: "bar", label: "FAIL", data: groups.map((g) => g.fail), backgroundColor: COLORS.fail,
            stack: "reports", yAxisID: "reports", order: 2 },
          { type: "line", label: "Yield %", data: groups.map((g) => g.yield), borderColor: COLORS.yield,
            backgroundColor: COLORS.yield, yAxisID: "yield", pointRadius: 4, borderWidth: 2, spanGaps: false, order: 1 },
        ],
      },
      options: {
        animation: false,
        responsive: true,
        maintainAspectRatio: false,
        events: ["click"],  // a tap; nothing follows a pointer
        interaction: { mode: "index", intersect: false },
        onClick: (_event, elements) => {
          if (elements.length > 0) picked(groups[elements[0].index]);
        },
        plugins: {
          legend: { labels: { color: COLORS.text, font, boxWidth: fontSize, boxHeight: fontSize, padding: 8,
            sort: (a, b) => a.datasetIndex - b.datasetIndex } },
          tooltip: { enabled: false },
          yieldFigures: { size: fontSize, color: COLORS.yield },
        },
        scales: {
          x: { stacked: true, ticks: { ...ticks, maxRotation: 0, autoSkip: !shortNames }, grid: { display: false } },
          reports: { stacked: true, position: "left", beginAtZero: true, ticks: { ...ticks, precision: 0 },
            grid: { color: COLORS.grid } },
          yield: { position: "right", min: 0, max: 100, ticks: { ...ticks, stepSize: 25, callback: (v) => `${v} %` },
            grid: { drawOnChartArea: false } },
        },
      },
      plugins: [yieldFigures],
    });
    return chart;
  }

  return { COLORS, draw };
})();
