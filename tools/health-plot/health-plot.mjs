// Draws the station's health as node_exporter's scrapes saw it, from the series the system test's
// health scenario writes (RUN/health-series.tsv), as an SVG picture for the README:
//
//   node tools/health-plot/health-plot.mjs build-box/run/health-series.tsv >docs/screenshots/health.svg
//
// The series: one scrape a line, tab-separated: the guest's Unix time, what the scenario waited
// for, PASS cycles, FAIL cycles, tester errors, reports kept, database up, the health file's time
// as node_exporter reads it (node_textfile_mtime_seconds); "-": not in that scrape.
import { readFileSync } from "node:fs";

const WIDTH = 900;
const PANEL = 70;
const LEFT = 50;
const RIGHT = 20;
const TOP = 58;
const GAP = 34;

const PANELS = [
  { title: "station_cycles_total", lines: [{ column: 2, name: "PASS", color: "#2a9d4a" }, { column: 3, name: "FAIL", color: "#d0342c" }] },
  { title: 'station_device_errors_total{device="tester"}', lines: [{ column: 4, name: "", color: "#8a4fd0" }] },
  { title: "station_reports_kept", lines: [{ column: 5, name: "", color: "#e07b00" }] },
  { title: "station_db_up", lines: [{ column: 6, name: "", color: "#1f6fd0" }] },
  { title: "age of the health file, s (time - node_textfile_mtime_seconds)", lines: [{ column: 7, name: "", color: "#444" }] },
];

function readSeries(text) {
  return text
    .split("\n")
    .filter((line) => line.trim() !== "")
    .map((line) => line.split("\t"))
    .map((cells) => ({ time: Number(cells[0]), step: cells[1], values: cells.map((c) => (c === "-" ? null : Number(c))) }))
    .map((row) => ({ ...row, values: row.values.map((v, column) => (column === 7 && v !== null ? row.time - v : v)) }));
}

function escape(text) {
  return String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

export function plot(series) {
  const start = series[0].time;
  const span = Math.max(1, series[series.length - 1].time - start);
  const x = (time) => LEFT + ((time - start) / span) * (WIDTH - LEFT - RIGHT);
  const steps = [];
  series.forEach((row) => {
    if (steps.length === 0 || steps[steps.length - 1].step !== row.step) steps.push(row);
  });
  const bottom = TOP + PANELS.length * (PANEL + GAP) - GAP;
  const height = bottom + 40 + Math.ceil(steps.length / 2) * 16 + 10;
  const out = [
    `<svg xmlns="http://www.w3.org/2000/svg" width="${WIDTH}" height="${height}" font-family="sans-serif" font-size="12">`,
    `<rect width="100%" height="100%" fill="white"/>`,
    `<text x="${LEFT}" y="20" font-size="14">One station in the booted guest, as its node_exporter was scraped over ${Math.round(span)} s</text>`,
  ];
  PANELS.forEach((panel, index) => {
    const top = TOP + index * (PANEL + GAP);
    const values = series.flatMap((row) => panel.lines.map((l) => row.values[l.column])).filter((v) => v !== null);
    const most = Math.max(1, ...values);
    const y = (v) => top + PANEL - (v / most) * PANEL;
    out.push(`<rect x="${LEFT}" y="${top}" width="${WIDTH - LEFT - RIGHT}" height="${PANEL}" fill="#fafafa" stroke="#ccc"/>`);
    let title = `<tspan>${escape(panel.title)}</tspan>`;
    for (const line of panel.lines.filter((l) => l.name)) title += `<tspan fill="${line.color}" dx="12">${escape(line.name)}</tspan>`;
    out.push(`<text x="${LEFT}" y="${top - 6}">${title}</text>`);
    out.push(`<text x="${LEFT - 6}" y="${top + 10}" text-anchor="end" fill="#888">${Math.round(most)}</text>`);
    out.push(`<text x="${LEFT - 6}" y="${top + PANEL}" text-anchor="end" fill="#888">0</text>`);
    for (const line of panel.lines) {
      // A value holds until the next scrape: steps, not slopes.
      let path = "";
      let previous = null;
      for (const row of series) {
        const v = row.values[line.column];
        if (v === null) continue;
        path += previous === null ? `M${x(row.time).toFixed(1)},${y(v).toFixed(1)}` : `H${x(row.time).toFixed(1)}V${y(v).toFixed(1)}`;
        previous = v;
      }
      out.push(`<path d="${path}" fill="none" stroke="${line.color}" stroke-width="2"/>`);
    }
  });
  // Seconds from the first scrape.
  for (let t = 0; t <= span; t += 10) {
    out.push(`<text x="${x(start + t).toFixed(1)}" y="${bottom + 14}" text-anchor="middle" font-size="10" fill="#888">${t} s</text>`);
  }
  // Where the scenario began to wait for each state: numbered, and named below.
  steps.forEach((row, i) => {
    const at = x(row.time).toFixed(1);
    out.push(`<line x1="${at}" y1="${TOP - 22}" x2="${at}" y2="${bottom}" stroke="#bbb" stroke-dasharray="3,3"/>`);
    out.push(`<text x="${at}" y="${TOP - 25}" text-anchor="middle" font-size="10" fill="#555">${i + 1}</text>`);
    const column = i < Math.ceil(steps.length / 2) ? 0 : 1;
    const line = column ? i - Math.ceil(steps.length / 2) : i;
    out.push(
      `<text x="${LEFT + column * 420}" y="${bottom + 40 + line * 16}" fill="#555">${i + 1}. ${escape(row.step)}</text>`,
    );
  });
  out.push("</svg>");
  return out.join("\n") + "\n";
}

if (process.argv[1] && import.meta.url === new URL(process.argv[1], "file://").href) {
  const file = process.argv[2];
  if (!file) {
    console.error("usage: node tools/health-plot/health-plot.mjs RUN/health-series.tsv >picture.svg");
    process.exit(2);
  }
  const series = readSeries(readFileSync(file, "utf8"));
  if (series.length < 2) {
    console.error(`${file}: fewer than two scrapes`);
    process.exit(1);
  }
  process.stdout.write(plot(series));
}
