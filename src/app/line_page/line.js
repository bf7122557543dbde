// The line page. Every text from the line (station names, folders, fail
// codes, firmware versions) is set as textContent: nothing a module or a
// station wrote can become markup or script here.
"use strict";

const pollMs = 1000;
let mark = null;
let charts = [];

// Controls, and the characters that turn the text's direction or break its
// line, shown as \uXXXX: a serial number with U+202E cannot show reversed.
const unsafeChars = /[\u0000-\u0008\u000A-\u001F\u007F-\u009F\u061C\u200E\u200F\u2028-\u202E\u2066-\u2069]/g;
function shown(text) {
  return String(text).replace(unsafeChars, (c) => "\\u" + c.charCodeAt(0).toString(16).toUpperCase().padStart(4, "0"));
}

function el(tag, text, cls) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = shown(text);
  if (cls) e.className = cls;
  return e;
}

function row(cells, tag) {
  const tr = el("tr");
  for (const c of cells) tr.appendChild(c instanceof Node ? wrap(tag || "td", c) : el(tag || "td", c));
  return tr;
}

function wrap(tag, child) {
  const e = el(tag);
  e.appendChild(child);
  return e;
}

function pct(v) { return v === null || v === undefined ? "-" : v.toFixed(1) + " %"; }
function num(v, digits) { return v === null || v === undefined ? "-" : Number(v).toFixed(digits); }
function when(t) { return t ? t.replace("T", " ").replace("Z", " UTC") : "-"; }
function localDay(d) {
  const z = (n) => String(n).padStart(2, "0");
  return d.getFullYear() + "-" + z(d.getMonth() + 1) + "-" + z(d.getDate());
}
function verdictCell(v) { return el("span", v || "-", v === "Pass" ? "pass" : v && v.startsWith("Fail") ? "fail" : ""); }

function status(text) { document.getElementById("status").textContent = text; }

function yieldTable(rows, first) {
  const t = el("table");
  t.appendChild(row([first, "units", "pass", "fail", "stopped", "station faults", "yield", "units/h", "last verdict", "last unit", ""], "th"));
  for (const r of rows) {
    const flag = r.wellBelow ? el("span", "well below the station", "flag") : el("span", "");
    const tr = row([r.port ? "COM" + r.port : "all", r.units, r.passed, r.failed, r.stopped, r.stationFaults,
                    pct(r.yield), num(r.perHour, 0), verdictCell(r.lastVerdict), when(r.lastEnd), flag]);
    tr.className = r.wellBelow ? "low slot" : "slot";
    tr.dataset.port = String(r.port);
    t.appendChild(tr);
  }
  return t;
}

function renderStations(data) {
  const box = document.getElementById("stations");
  box.replaceChildren();
  const tot = data.total;
  document.getElementById("total").textContent =
    data.from + " to " + data.to + ": " + tot.units + " units, " + tot.passed + " passed, " + tot.failed +
    " failed, " + tot.stopped + " stopped, " + tot.stationFaults + " station faults, yield " + pct(tot.yield) +
    "; units/h over " + data.perHourOver;
  if (data.stations.length === 0) box.appendChild(el("p", "No units in these days.", "muted"));
  for (const s of data.stations) {
    const card = el("div", null, "station");
    card.dataset.station = s.station;
    card.dataset.folder = s.folder;
    card.appendChild(el("h3", s.station + "  " + s.folder));
    card.appendChild(el("p", s.units + " units, " + s.passed + " passed, " + s.failed + " failed, yield " +
                             pct(s.yield) + ", " + num(s.perHour, 0) + " units/h", "summary"));
    card.appendChild(yieldTable(s.slots, "slot"));
    box.appendChild(card);
  }
}

function renderPareto(data) {
  const t = document.getElementById("pareto");
  t.replaceChildren(row(["fail code", "units", "share", "cumulative"], "th"));
  for (const p of data.pareto) t.appendChild(row([p.code, p.count, pct(p.share), pct(p.cumulative)]));
  if (data.pareto.length === 0) t.appendChild(row(["no module failed", "", "", ""]));
  const f = document.getElementById("station-faults");
  f.replaceChildren(row(["fail code", "units"], "th"));
  for (const p of data.stationPareto) f.appendChild(row([p.code, p.count]));
  if (data.stationPareto.length === 0) f.appendChild(row(["none", ""]));
  if (!window.Chart) return;
  charts.push(new Chart(document.getElementById("pareto-chart"), {
    data: {
      labels: data.pareto.map((p) => shown(p.code)),
      datasets: [
        { type: "bar", label: "units", data: data.pareto.map((p) => p.count), backgroundColor: "#c0504d", yAxisID: "y" },
        { type: "line", label: "cumulative %", data: data.pareto.map((p) => p.cumulative), borderColor: "#2d3e50", yAxisID: "pct" },
      ],
    },
    options: {
      animation: false, responsive: true, maintainAspectRatio: false,
      scales: { y: { beginAtZero: true, title: { display: true, text: "units" } },
                pct: { position: "right", min: 0, max: 100, grid: { drawOnChartArea: false }, title: { display: true, text: "%" } } },
    },
  }));
}

// Vertical lines at the limits, drawn over the bars.
const limitLines = {
  id: "limitLines",
  afterDatasetsDraw(chart, args, opts) {
    const ctx = chart.ctx, x = chart.scales.x, area = chart.chartArea;
    ctx.save();
    ctx.strokeStyle = "#b00";
    ctx.setLineDash([6, 4]);
    for (const v of opts.limits || []) {
      const px = x.getPixelForValue(v);
      ctx.beginPath();
      ctx.moveTo(px, area.top);
      ctx.lineTo(px, area.bottom);
      ctx.stroke();
    }
    ctx.restore();
  },
};

function renderDistributions(data) {
  const box = document.getElementById("distributions");
  box.replaceChildren();
  for (const d of data.distributions) {
    if (!d.n && !d.notNumeric) continue;
    const div = el("div", null, "dist");
    div.dataset.name = d.name;
    div.appendChild(el("h3", d.title + (d.limit ? "  (limit " + d.limit + ")" : "")));
    div.appendChild(el("p", "n " + d.n + ", mean " + num(d.mean, 3) + ", sigma " + num(d.sigma, 3) + ", Cp " +
                            num(d.cp, 2) + ", Cpk " + num(d.cpk, 2) + ", outside the limit " + d.outOfLimit +
                            (d.notNumeric ? ", not a number " + d.notNumeric : "")));
    const holder = el("div", null, "chart");
    const canvas = el("canvas");
    holder.appendChild(canvas);
    div.appendChild(holder);
    box.appendChild(div);
    if (!window.Chart || !d.bins.length) continue;
    const limits = [d.low, d.high].filter((v) => v !== null);
    const lo = d.binLow, hi = d.binLow + d.binWidth * d.bins.length;
    const points = d.bins.map((c, i) => ({ x: d.binLow + d.binWidth * (i + 0.5), y: c }));
    charts.push(new Chart(canvas, {
      type: "bar",
      data: { datasets: [{ label: "units", data: points, backgroundColor: "#4f81bd", barPercentage: 1, categoryPercentage: 1 }] },
      options: {
        animation: false, responsive: true, maintainAspectRatio: false,
        plugins: { legend: { display: false }, limitLines: { limits } },
        scales: { x: { type: "linear", min: Math.min(lo, ...limits) - d.binWidth, max: Math.max(hi, ...limits) + d.binWidth,
                       ticks: { includeBounds: false } },
                  y: { beginAtZero: true } },
      },
      plugins: [limitLines],
    }));
  }
}

function renderRanges(data) {
  const t = document.getElementById("ranges");
  t.replaceChildren(row(["range", "first", "last", "next", "used", "left", "used %", ""], "th"));
  for (const r of data.ranges) {
    if (!r.hasRange) { t.appendChild(row([r.kind, "none set", "", "", "", "", "", ""])); continue; }
    const warn = r.nearlyUsedUp ? el("span", "nearly used up: order the next block", "warn") : el("span", "");
    t.appendChild(row([r.kind, r.first, r.last, r.next || "used up", r.used, r.left, pct(r.percent), warn]));
  }
}

function query() {
  const p = new URLSearchParams();
  p.set("from", document.getElementById("from").value);
  p.set("to", document.getElementById("to").value);
  return p.toString();
}

async function loadLine() {
  const res = await fetch("/api/line?" + query(), { cache: "no-store" });
  if (!res.ok) { status("the line did not answer (" + res.status + ")"); return; }
  const data = await res.json();
  for (const c of charts) c.destroy();
  charts = [];
  mark = data.mark;
  renderStations(data);
  renderPareto(data);
  renderDistributions(data);
  renderRanges(data);
  document.getElementById("export").href = "/export.csv?" + query();
  status("updated " + new Date().toLocaleTimeString());
  document.body.dataset.mark = mark;
}

async function poll() {
  try {
    const res = await fetch("/api/changes?mark=" + encodeURIComponent(mark || ""), { cache: "no-store" });
    if (res.ok && (await res.json()).changed) await loadLine();
  } catch (e) {
    status("the server did not answer");
  }
  setTimeout(poll, pollMs);
}

async function loadUnit(key) {
  document.getElementById("line").hidden = true;
  document.getElementById("unit").hidden = false;
  document.getElementById("key").value = key;
  document.getElementById("unit-title").textContent = "Unit " + shown(key);
  const res = await fetch("/unit/" + encodeURIComponent(key) + "?format=json", { cache: "no-store" });
  const box = document.getElementById("runs");
  if (!res.ok) { box.replaceChildren(el("p", "the line did not answer (" + res.status + ")")); return; }
  const data = await res.json();
  box.replaceChildren();
  if (data.runs.length === 0) box.appendChild(el("p", "No run of this unit.", "muted"));
  for (const r of data.runs) {
    const div = el("div", null, "run");
    div.appendChild(el("h3", when(r.end) + "  " + r.station + "  " + r.folder + "  COM" + r.port));
    const info = el("table");
    info.appendChild(row(["verdict", verdictCell(r.verdict)]));
    for (const [k, v] of [["serial number", r.serial], ["MAC", r.mac], ["firmware", r.firmware], ["socket", r.socket],
                          ["started", when(r.start)], ["ended", when(r.end)], ["seconds", num(r.seconds, 1)],
                          ["station fault", r.stationFault || "-"]])
      info.appendChild(row([k, v]));
    div.appendChild(info);
    const items = el("table");
    items.appendChild(row(["item", "result", "seconds", "values"], "th"));
    for (const it of r.items)
      items.appendChild(row([it.item, it.result, num(it.seconds, 1), it.values.map((v) => v.name + " = " + v.text).join(", ")]));
    div.appendChild(items);
    box.appendChild(div);
  }
  status(data.runs.length + " runs");
}

function start() {
  const today = localDay(new Date());
  const params = new URLSearchParams(location.search);
  document.getElementById("from").value = params.get("from") || today;
  document.getElementById("to").value = params.get("to") || today;
  document.getElementById("find").addEventListener("submit", (e) => {
    e.preventDefault();
    location.assign("/unit/" + encodeURIComponent(document.getElementById("key").value.trim()));
  });
  if (location.pathname.startsWith("/unit/")) {
    document.getElementById("days").addEventListener("submit", (e) => {
      e.preventDefault();
      location.assign("/?" + query());
    });
    loadUnit(decodeURIComponent(location.pathname.slice(6)));
    return;
  }
  document.getElementById("days").addEventListener("submit", (e) => {
    e.preventDefault();
    history.replaceState(null, "", "/?" + query());
    loadLine();
  });
  loadLine().then(() => setTimeout(poll, pollMs));
}

document.addEventListener("DOMContentLoaded", start);
