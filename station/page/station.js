// The station's page: tiles, counts and last results from the station's JSON, live through
// Server-Sent Events, polling where those are cut. Dock text goes in as text only.
"use strict";

const stateWords = { waiting: "waiting", updating: "updating", updated: "updated",
                     current: "already current", failed: "failed" };

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}

function bytes(n) {
  if (n >= 1024 * 1024) return (n / 1024 / 1024).toFixed(1) + " MiB";
  if (n >= 1024) return (n / 1024).toFixed(1) + " KiB";
  return n + " B";
}

function seconds(s) {
  if (s >= 60) return Math.floor(s / 60) + " min " + (s % 60) + " s";
  return s + " s";
}

function tile(d) {
  const t = el("article", "tile " + d.state + (d.present ? "" : " unplugged"));
  t.dataset.state = d.state;
  t.dataset.dock = d.dock || "";
  t.appendChild(el("div", "name", d.dock || d.path));
  if (d.port_path) t.appendChild(el("div", "port", "port " + d.port_path));
  t.appendChild(el("div", "serial", "serial " + (d.serial || "none")));
  t.appendChild(el("div", "state", stateWords[d.state] || d.state));
  const r = d.last_result || {};
  const running = d.state === "waiting" || d.state === "updating";
  const before = d.version_before || r.version_before || "?";
  const after = r.version_after || (running ? "…" : "?");
  t.appendChild(el("div", "versions", d.state === "current" ? before : before + " → " + after));
  if (d.progress) {
    const p = d.progress;
    t.appendChild(el("div", "phase", (p.phase || "starting") + " " + p.percent + " %"));
    const bar = el("div", "bar");
    const fill = el("div");
    fill.style.width = Math.max(0, Math.min(100, p.percent)) + "%";
    bar.appendChild(fill);
    t.appendChild(bar);
    let speed = "";
    if (p.bytes_per_second !== null) speed = bytes(p.bytes_per_second) + "/s";
    if (p.seconds_left !== null) speed += ", " + seconds(p.seconds_left) + " left";
    t.appendChild(el("div", "speed", speed));
  }
  if (!running) t.appendChild(el("div", "reason", d.reason || d.line || ""));
  if (!d.present) t.appendChild(el("div", "speed", "unplugged"));
  return t;
}

function showDocks(j) {
  const s = j.summary;
  document.getElementById("count-updated").textContent = s.updated;
  document.getElementById("count-current").textContent = s.already_current;
  document.getElementById("count-failed").textContent = s.failed;
  document.getElementById("count-progress").textContent = s.in_progress;
  const since = new Date(s.started_at * 1000);
  document.getElementById("since").textContent =
      "velkorctl " + s.version + ", station started " + since.toLocaleString();
  const tiles = document.getElementById("tiles");
  const all = j.docks.map(tile);
  if (all.length === 0) all.push(el("p", "empty", "No dock yet: plug one in."));
  tiles.replaceChildren(...all);
  if (s.stopped) gone("station stopped");
}

function showResults(j) {
  const body = document.querySelector("#results tbody");
  const rows = j.results.map((r) => {
    const tr = el("tr");
    const when = new Date(r.finished_at * 1000);
    tr.appendChild(el("td", "", when.toLocaleTimeString()));
    tr.appendChild(el("td", "", r.dock));
    tr.appendChild(el("td", "", r.serial || ""));
    tr.appendChild(el("td", "", r.version_before || "?"));
    tr.appendChild(el("td", "", r.version_after || ""));
    const ok = r.result === "completed" ? "updated" : r.result === "not-needed" ? "" : "failed";
    tr.appendChild(el("td", ok, r.reason ? r.result + ": " + r.reason : r.result));
    tr.appendChild(el("td", "", (r.duration_ms / 1000).toFixed(1) + " s"));
    return tr;
  });
  body.replaceChildren(...rows);
}

function status(cls, text) {
  const l = document.getElementById("link");
  l.className = "link " + cls;
  l.textContent = text;
}

// The stream where it can be had, polling where it is cut (or with ?poll). A failed try is
// tried again later, sooner first; the station counts as gone only after a few in a row.
const pollOnly = !window.EventSource || new URLSearchParams(location.search).has("poll");
const goneAfter = 3;     // failed tries in a row
const pollEveryMs = 2000;
let failures = 0;
let stopped = false;     // the station said it stopped
let timer = null;

function later(ms) {
  clearTimeout(timer);
  timer = setTimeout(poll, ms);
}

function retryMs() {
  return Math.min(1000 * 2 ** Math.max(0, failures - 1), 8000);
}

function gone(text) {
  stopped = true;
  status("gone", text);
}

function unreachable() {
  failures += 1;
  if (stopped) status("gone", "station stopped");
  else if (failures >= goneAfter) status("gone", "station gone");
  else status("connecting", "reconnecting…");
  later(retryMs());
}

async function poll() {
  let d, r;
  try {
    [d, r] = await Promise.all([fetch("/api/docks"), fetch("/api/results")]);
  } catch (e) {
    unreachable();
    return;
  }
  if (d.status === 401 || r.status === 401) {
    // The station is there but does not take this browser's token (none, or an old one).
    failures += 1;
    status("denied", "token refused: open the station's one-time link again");
    later(retryMs());
    return;
  }
  let docks, results;
  try {
    if (!d.ok || !r.ok) throw new Error("status " + d.status + " " + r.status);
    [docks, results] = [await d.json(), await r.json()];
  } catch (e) {
    unreachable();
    return;
  }
  const back = failures > 0;
  failures = 0;
  stopped = false;
  showDocks(docks);
  showResults(results);
  if (stopped) {
    later(8000);  // until a station answers again
  } else if (back && !pollOnly) {
    live();       // back after a cut: the stream again
  } else {
    status("polling", "live (polling)");
    later(pollEveryMs);
  }
}

function live() {
  if (pollOnly) {
    poll();
    return;
  }
  clearTimeout(timer);
  const events = new EventSource("/events");
  events.addEventListener("station", (e) => {
    const j = JSON.parse(e.data);
    failures = 0;
    stopped = false;
    showDocks(j.docks);
    showResults(j.results);
    if (!stopped) status("live", "live");
  });
  events.addEventListener("gone", () => {
    events.close();
    gone("station stopped");
    later(8000);
  });
  events.onerror = () => {
    // Cut (a proxy, too many pages, the station away or refusing): polling tells which.
    events.close();
    if (!stopped) poll();
  };
}

document.addEventListener("DOMContentLoaded", live);
