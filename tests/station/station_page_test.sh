#!/usr/bin/env bash
# The station's page in a real browser (polling: a renderer that waits for the network would
# wait for the live stream forever; the stream itself is tested in station_tests): four simulated docks (one faulted, one with markup in its
# serial) updated by velkorctl watch --serve; headless Chromium renders the page once they are
# done, and its tiles and counts are read from the DOM and held against watch --json. /metrics is
# read by prometheus_client's parser.
#   station_page_test.sh VELKORCTL VELKOR_DOCK_SIM CONFIG_INI
# Exit 77 (skipped) without chromium or python3's prometheus_client.
set -euo pipefail
ctl=$1 sim=$2 config=$3
browser=$(command -v chromium || command -v chromium-browser || true)
# Debian's python3, where python3-prometheus-client is, even when another one comes first.
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3
if [ -z "$browser" ] || ! "$py" -c 'import prometheus_client' 2>/dev/null; then
  echo "skipped: needs chromium and python3-prometheus-client" >&2
  exit 77
fi
work=$(mktemp -d)
sim_pid="" watch_pid=""
cleanup() {
  [ -n "$watch_pid" ] && kill "$watch_pid" 2>/dev/null && wait "$watch_pid" 2>/dev/null
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  [ -n "${STATION_KEEP:-}" ] && echo "kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/run" "$work/home"
cp "$config" "$work/run/config.ini"
export HOME="$work/home"  # the browser's profile and caches stay in the test's folder

serial='<script>alert(1)</script>'
"$sim" --dir "$work/sims" --count 4 --time instant --reset-delay-ms 0 \
  --fault-for "dock2:wrong-echo:code=0x12" --serial-for "dock1:$serial" >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 200); do
  [ "$(ls "$work/sims" 2>/dev/null | grep -c '\.sock$')" -ge 4 ] && break
  sleep 0.05
done

# Port 0: the station takes a free one and prints its address.
(cd "$work/run" && exec "$ctl" --simulator="$work/sims" watch --json --serve 127.0.0.1:0) \
  >"$work/watch.out" 2>"$work/watch.err" &
watch_pid=$!
url=""
for _ in $(seq 200); do
  url=$(sed -n 's/^velkorctl: station page at \(http[^ ]*\)$/\1/p' "$work/watch.err")
  [ -n "$url" ] && break
  sleep 0.05
done
[ -n "$url" ] || { echo "no page address: $(cat "$work/watch.err")" >&2; exit 1; }

# Until the four docks have their results.
done_count() { curl -sf "${url}api/docks" | "$py" -c '
import json, sys
s = json.load(sys.stdin)["summary"]
print(s["updated"] + s["already_current"] + s["failed"] if s["in_progress"] == 0 else -1)'; }
for _ in $(seq 600); do
  [ "$(done_count)" = 4 ] && break
  sleep 0.1
done
[ "$(done_count)" = 4 ] || { echo "the docks did not finish: $(cat "$work/watch.err")" >&2; exit 1; }

"$browser" --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir="$work/profile" \
  --enable-logging=stderr --v=0 --virtual-time-budget=5000 --dump-dom "${url}?poll" \
  >"$work/dom.html" 2>"$work/browser.log"
curl -sf "${url}metrics" >"$work/metrics.txt"

# The station stops: its --json summary is what the page counted.
kill -TERM "$watch_pid"
wait "$watch_pid" || true
watch_pid=""

"$py" - "$work" "$serial" <<'PY'
import json, re, sys
from html.parser import HTMLParser
from prometheus_client.parser import text_string_to_metric_families

work, serial = sys.argv[1], sys.argv[2]
failures = []

def check(ok, what):
    if not ok:
        failures.append(what)

class Dom(HTMLParser):
    """Tiles (their state and text), the counts and the elements by tag."""
    def __init__(self):
        super().__init__()
        self.tiles, self.counts, self.tags = [], {}, []
        self.stack, self.count_id = [], None
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.tags.append(tag)
        if tag == "article" and "tile" in a.get("class", "").split():
            self.tiles.append({"state": a.get("data-state"), "dock": a.get("data-dock"), "text": ""})
            self.stack.append("tile")
        elif tag == "article":
            self.stack.append("other")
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

dom_text = open(f"{work}/dom.html").read()
dom = Dom()
dom.feed(dom_text)

lines = [json.loads(l) for l in open(f"{work}/watch.out") if l.strip()]
results = [l for l in lines if "dock" in l]
summary = [l["summary"] for l in lines if "summary" in l]
check(len(summary) == 1, f"one summary line from watch --json, not {len(summary)}")
summary = summary[0] if summary else {}

check(len(dom.tiles) == 4, f"four tiles, not {len(dom.tiles)}")
states = sorted(t["state"] for t in dom.tiles)
check(states == ["failed", "updated", "updated", "updated"], f"tile states {states}")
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
dock1 = [t for t in dom.tiles if t["dock"] == "dock1"]
check(bool(dock1) and serial in dock1[0]["text"], "dock1's serial shown as text")
check(serial not in dom_text, "the serial's markup is not markup in the DOM")
check(dom.tags.count("script") == 1, f"only the page's own script: {dom.tags.count('script')}")

# Console messages: Chromium logs them as CONSOLE lines with --enable-logging.
console = [l for l in open(f"{work}/browser.log") if "CONSOLE" in l]
check(not console, "console messages: " + "".join(console))

# /metrics through prometheus_client's parser: its counters are the results.
by_result = {}
for family in text_string_to_metric_families(open(f"{work}/metrics.txt").read()):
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
    print(open(f"{work}/browser.log").read()[-3000:])
    sys.exit(1)
print(f"page: {len(dom.tiles)} tiles {states}, counts {dom.counts}; metrics {got}")
PY
