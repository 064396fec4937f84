// The station's page: tiles, counts and last results from the station's JSON, live through
// Server-Sent Events, polling where those are cut. Dock text goes in as text only.
"use strict";

const stateWords = { updating: "updating", updated: "updated", current: "already current",
                     failed: "failed" };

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
  const before = r.version_before || "?";
  const after = r.version_after || (d.state === "updating" ? "…" : "?");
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
  if (d.state !== "updating") {
    t.appendChild(el("div", "reason", d.reason || d.line || ""));
  }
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

let stopped = false;
function gone(text) {
  stopped = true;
  status("gone", text);
}

async function poll() {
  if (stopped) return;
  try {
    const [d, r] = await Promise.all([fetch("/api/docks"), fetch("/api/results")]);
    if (!d.ok || !r.ok) throw new Error("status " + d.status);
    showDocks(await d.json());
    showResults(await r.json());
    if (!stopped) status("polling", "live (polling)");
  } catch (e) {
    gone("station gone");
  }
  if (!stopped) setTimeout(poll, 2000);
}

function live() {
  // ?poll: no stream held open (proxies that cut them, renderers that wait for the network).
  if (!window.EventSource || new URLSearchParams(location.search).has("poll")) {
    poll();
    return;
  }
  const events = new EventSource("/events");
  let opened = false;
  events.addEventListener("station", (e) => {
    opened = true;
    const j = JSON.parse(e.data);
    showDocks(j.docks);
    showResults(j.results);
    if (!stopped) status("live", "live");
  });
  events.addEventListener("gone", () => {
    events.close();
    gone("station stopped");
  });
  events.onerror = () => {
    // Events cut (a proxy, too many pages): polling tells the station's state, or its end.
    events.close();
    if (!stopped) poll();
    void opened;
  };
}

document.addEventListener("DOMContentLoaded", live);
