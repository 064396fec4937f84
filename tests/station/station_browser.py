"""The station's page in headless Chromium, driven through its DevTools protocol on a pipe
(--remote-debugging-pipe: JSON messages ended by NUL on descriptors 3 and 4).

  station_browser.py BROWSER WORK URL VELKORCTL WATCH_PID SCREENSHOT SERIAL

The station at URL updates four simulated docks in real time (dock2 faulted, SERIAL holds
markup). The page is opened without ?poll, so it reads the live stream: it is shot while the
docks are written, read once they are done and held against watch --json and /metrics, and
seen to say "station stopped" when the station stops. A second station, with a token, shows the
page losing it ("station gone") and a station that refuses the browser's token.
"""
import base64
import fcntl
import json
import os
import re
import select
import signal
import socket
import subprocess
import sys
import time
import urllib.request
from html.parser import HTMLParser

from prometheus_client.parser import text_string_to_metric_families

browser_exe, work, url, ctl, watch_pid, screenshot, serial = sys.argv[1:8]
watch_pid = int(watch_pid)
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


class Browser:
    def __init__(self, exe, profile, log):
        to_r, to_w = os.pipe()
        from_r, from_w = os.pipe()
        # Moved out of the way first: descriptors 3 and 4 may be these very pipes.
        hi_r = fcntl.fcntl(to_r, fcntl.F_DUPFD_CLOEXEC, 10)
        hi_w = fcntl.fcntl(from_w, fcntl.F_DUPFD_CLOEXEC, 10)

        def child():
            os.dup2(hi_r, 3)
            os.dup2(hi_w, 4)

        self.proc = subprocess.Popen(
            [exe, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--hide-scrollbars", "--disable-background-networking", "--user-data-dir=" + profile,
             "--remote-debugging-pipe", "about:blank"],
            preexec_fn=child, close_fds=False, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        for fd in (to_r, from_w, hi_r, hi_w):
            os.close(fd)
        self.w, self.r = to_w, from_r
        self.buf = b""
        self.last = 0
        self.events = []
        self.session = None

    def _message(self, timeout):
        while b"\0" not in self.buf:
            if not select.select([self.r], [], [], timeout)[0]:
                raise TimeoutError("the browser did not answer")
            chunk = os.read(self.r, 1 << 20)
            if not chunk:
                raise EOFError("the browser went away")
            self.buf += chunk
        text, self.buf = self.buf.split(b"\0", 1)
        return json.loads(text)

    def call(self, method, params=None, session=True, timeout=30):
        self.last += 1
        m = {"id": self.last, "method": method, "params": params or {}}
        if session and self.session:
            m["sessionId"] = self.session
        os.write(self.w, json.dumps(m).encode() + b"\0")
        while True:
            msg = self._message(timeout)
            if msg.get("id") == self.last:
                if "error" in msg:
                    raise RuntimeError(f"{method}: {msg['error']}")
                return msg.get("result", {})
            if "method" in msg:
                self.events.append(msg)

    def open(self):
        target = self.call("Target.createTarget", {"url": "about:blank"}, session=False)
        self.session = self.call("Target.attachToTarget",
                                 {"targetId": target["targetId"], "flatten": True},
                                 session=False)["sessionId"]
        for domain in ("Page", "Runtime", "Log"):
            self.call(domain + ".enable")
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": 1280, "height": 860, "deviceScaleFactor": 1, "mobile": False})

    def go(self, address):
        self.call("Page.navigate", {"url": address})

    def page(self):
        """The page as a person reads it: the link's text, the tiles, the counts."""
        r = self.call("Runtime.evaluate", {"returnByValue": True, "expression": """(() => ({
          link: (document.getElementById("link") || {}).textContent,
          tiles: [...document.querySelectorAll("article.tile")].map((t) => (
            {state: t.dataset.state, dock: t.dataset.dock, text: t.innerText})),
          counts: Object.fromEntries([...document.querySelectorAll("[id^=count-]")].map(
            (e) => [e.id.slice(6), e.textContent]))}))()"""})
        return r.get("result", {}).get("value") or {}

    def wait(self, what, test, timeout=90):
        deadline = time.monotonic() + timeout
        while True:
            p = self.page()
            if p.get("tiles") is not None and test(p):
                return p
            if time.monotonic() > deadline:
                raise TimeoutError(f"the page never showed {what}: {p}")
            time.sleep(0.1)

    def console(self):
        """Console messages, exceptions and errors the page logged so far."""
        out = []
        for e in self.events:
            if e["method"] == "Runtime.consoleAPICalled":
                out.append(f"console.{e['params']['type']}: {e['params']['args']}")
            elif e["method"] == "Runtime.exceptionThrown":
                out.append(f"exception: {e['params']['exceptionDetails']}")
            elif e["method"] == "Log.entryAdded" and e["params"]["entry"]["level"] in (
                    "error", "warning"):
                entry = e["params"]["entry"]
                out.append(f"log: {entry['text']} {entry.get('url', '')}")
        return out

    def close(self):
        self.proc.kill()
        self.proc.wait()


def percents(tile):
    return [int(n) for n in re.findall(r"(\d+) %", tile["text"])]


def states(p):
    return sorted(t["state"] for t in p["tiles"])


class Dom(HTMLParser):
    """The rendered page's tiles (their state and text), counts and elements by tag."""

    def __init__(self):
        super().__init__()
        self.tiles, self.counts, self.tags = [], {}, []
        self.stack, self.count_id = [], None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.tags.append(tag)
        if tag == "article":
            is_tile = "tile" in a.get("class", "").split()
            if is_tile:
                self.tiles.append({"state": a.get("data-state"), "dock": a.get("data-dock"),
                                   "text": ""})
            self.stack.append("tile" if is_tile else "other")
        if a.get("id", "").startswith("count-"):
            self.count_id = a["id"][6:]

    def handle_endtag(self, tag):
        if tag == "article" and self.stack:
            self.stack.pop()

    def handle_data(self, data):
        if self.stack and self.stack[-1] == "tile":
            self.tiles[-1]["text"] += data + "\n"
        if self.count_id:
            self.counts[self.count_id] = data.strip()
            self.count_id = None


def station(args, err):
    """A velkorctl watch --serve of its own, with no dock, and its one-time link."""
    p = subprocess.Popen([ctl, "--simulator=" + work + "/no-docks", "watch", "--serve"] + args,
                         cwd=work + "/run", stdout=subprocess.DEVNULL,
                         stderr=open(err, "w"))
    for _ in range(600):
        m = re.search(r"one-time link that signs a browser in: (\S+)", open(err).read())
        if m:
            return p, m.group(1)
        time.sleep(0.05)
    p.kill()
    raise TimeoutError("no one-time link: " + open(err).read())


log = open(work + "/browser.log", "w")
b = Browser(browser_exe, work + "/profile", log)
others = []
try:
    b.open()
    b.go(url)  # no ?poll: the live stream

    # While the docks are written: the faulted one failed, the others in progress with the
    # version they had, read at their arrival.
    def writing(p):
        busy = [t for t in p["tiles"] if t["state"] == "updating"]
        return ((p.get("link") or "") == "live" and len(p["tiles"]) == 4 and len(busy) >= 2 and
                "failed" in states(p) and all(max(percents(t) or [0]) >= 15 for t in busy))
    p = b.wait("the docks being written", writing)
    shot = b.call("Page.captureScreenshot", {"format": "png"})
    os.makedirs(os.path.dirname(os.path.abspath(screenshot)), exist_ok=True)
    with open(screenshot, "wb") as f:
        f.write(base64.b64decode(shot["data"]))
    for t in p["tiles"]:
        if t["state"] == "updating":
            check("1.11.9_00.01 → …" in t["text"], f"version before while updating: {t['text']!r}")

    # Done, still on the stream: three updated, one failed.
    p = b.wait("four results", lambda p: states(p) == ["failed", "updated", "updated", "updated"]
               and all("1.12.0_02.16" in t["text"] for t in p["tiles"] if t["state"] == "updated"))
    check((p.get("link") or "") == "live", f"still live at the end: {p['link']!r}")
    dom_text = b.call("Runtime.evaluate", {"expression": "document.documentElement.outerHTML",
                                           "returnByValue": True})["result"]["value"]
    metrics = urllib.request.urlopen(url + "metrics").read().decode()

    # The station stops: the stream says so before it ends.
    os.kill(watch_pid, signal.SIGTERM)
    b.wait("the station stopped", lambda p: (p.get("link") or "") == "station stopped")
    console = b.console()
    check(not console, "console messages: " + "\n".join(console))
    for _ in range(600):
        lines = [json.loads(l) for l in open(f"{work}/watch.out") if l.strip()]
        if any("summary" in l for l in lines):
            break
        time.sleep(0.05)

    # A station with a token, signed in through its one-time link, then lost: the page tries
    # again and tells it is gone. Another station on the address refuses the page's old token.
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    for name, token in (("first", "first-token-5e1"), ("second", "second-token-9a7")):
        with open(f"{work}/{name}.token", "w") as f:
            f.write(token + "\n")
    first, link = station([f"127.0.0.1:{port}", "--serve-token-file", work + "/first.token"],
                          work + "/first.err")
    others.append(first)
    b.go(link)
    b.wait("the signed-in page live", lambda p: (p.get("link") or "") == "live")
    first.kill()
    first.wait()
    b.wait("the station gone", lambda p: (p.get("link") or "") == "station gone", timeout=30)
    second, _ = station([f"127.0.0.1:{port}", "--serve-token-file", work + "/second.token"],
                        work + "/second.err")
    others.append(second)
    p = b.wait("the token refused", lambda p: (p.get("link") or "").startswith("token refused"), timeout=30)
finally:
    b.close()
    for o in others:
        o.kill()
        o.wait()

dom = Dom()
dom.feed(dom_text)
results = [l for l in lines if "dock" in l]
summary = [l["summary"] for l in lines if "summary" in l]
check(len(summary) == 1, f"one summary line from watch --json, not {len(summary)}")
summary = summary[0] if summary else {}

check(len(dom.tiles) == 4, f"four tiles, not {len(dom.tiles)}")
failed = [t for t in dom.tiles if t["state"] == "failed"]
check(len(failed) == 1 and failed[0]["dock"] == "dock2", "dock2 failed")
if failed:
    check("Failed to erase!" in failed[0]["text"], f"the failed tile's reason: {failed[0]['text']!r}")
for t in dom.tiles:
    if t["state"] == "updated":
        check("1.11.9_00.01 → 1.12.0_02.16" in t["text"], f"versions on {t['dock']}: {t['text']!r}")
check(dom.counts.get("updated") == str(summary.get("updated")), f"updated {dom.counts} {summary}")
check(dom.counts.get("current") == str(summary.get("already_current")), f"current {dom.counts}")
check(dom.counts.get("failed") == str(summary.get("failed")), f"failed {dom.counts} {summary}")
check(summary.get("updated") == 3 and summary.get("failed") == 1, f"watch --json: {summary}")
# The serial with markup is text on the page: escaped in the DOM, no script element of it.
marked = [t for t in dom.tiles if serial in t["text"]]
check(len(marked) == 1, "the serial with markup shown as text on one tile")
check(serial not in dom_text, "the serial's markup is not markup in the DOM")
check(dom.tags.count("script") == 1, f"only the page's own script: {dom.tags.count('script')}")

# /metrics through prometheus_client's parser: its counters are the results.
by_result = {}
for family in text_string_to_metric_families(metrics):
    for s in family.samples:
        if s.name == "velkor_station_updates_total":
            by_result[s.labels["result"]] = s.value
        if s.name == "velkor_station_update_duration_seconds_count":
            check(s.value == len(results), f"duration count {s.value}")
        if s.name == "velkor_station_docks_in_progress":
            check(s.value == 0, f"in progress {s.value}")
expected = {}
for r in results:
    expected[r["result"]] = expected.get(r["result"], 0) + 1
got = {k: v for k, v in by_result.items() if v}
check(got == expected, f"metrics {by_result} against results {expected}")

if failures:
    print("FAILED:\n  " + "\n  ".join(failures))
    print(dom_text[:3000])
    sys.exit(1)
print(f"page: {len(dom.tiles)} tiles, counts {dom.counts}; metrics {got}; "
      f"then 'station stopped', 'station gone', {p['link']!r}")
