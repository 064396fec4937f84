#!/usr/bin/env bash
# Records the simulator's own updates again as the golden recordings of the wire
# (tests/fixtures/recordings/, replayed by cli_replay_tests). Run it when a change of the wire is
# meant, then read `git diff tests/fixtures/recordings` (docs/RECORDING.md, "Golden master").
#   scripts/regen-recordings.sh [BUILD_DIR]   (default build/debug, with velkorctl,
#                                              velkor-dock-sim and velkor-make-sample-image built)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build/debug}" && pwd)
sim=$build/sim/velkor-dock-sim
ctl=$build/cli/velkorctl
image=$build/tools/velkor-make-sample-image
out=tests/fixtures/recordings
for program in "$sim" "$ctl" "$image"; do
  [ -x "$program" ] || { echo "regen-recordings: $program is not built" >&2; exit 1; }
done

work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$work/runtime  # the docks' locks of this run only
mkdir -m 700 "$XDG_RUNTIME_DIR" "$work/run"
cp resources/config.ini "$work/run/"
# Short regions: an update of a few hundred reports, from a dock that holds short ones too.
"$image" --short --version 1.12.0_02.16 --out "$work/run/short.bin"
"$image" --short --version 1.11.9_00.01 --out "$work/old.bin"

# record NAME "SIMULATOR OPTIONS" [UPDATE OPTIONS...]
record() {
  local name=$1 sim_options=$2
  shift 2
  # shellcheck disable=SC2086 # the simulator's options are words
  "$sim" --dir "$work/sim" --name dock0 --time instant --image "$work/old.bin" $sim_options \
    >/dev/null &
  sim_pid=$!
  for _ in $(seq 300); do
    "$sim" ctl --dir "$work/sim" --name dock0 state >/dev/null 2>&1 && break
    sleep 0.02
  done
  local status=0
  (cd "$work/run" && "$ctl" "--simulator=$work/sim" --record "$work/$name.json" update \
    --image short.bin "$@" >"$work/$name.out" 2>&1) || status=$?
  [ -f "$work/$name.json" ] || { cat "$work/$name.out" >&2; exit 1; }
  "$sim" ctl --dir "$work/sim" --name dock0 quit >/dev/null
  wait "$sim_pid" || true
  sim_pid=
  # Only the wire stays: times, the date and this run's folder would change every time.
  sed -e 's/"t_us":[0-9]*/"t_us":0/' -e 's/"recorded_at": "[^"]*"/"recorded_at": ""/' \
    -e "s#$work#WORK#g" "$work/$name.json" >"$out/$name.json"
  echo "$out/$name.json: velkorctl exit $status, $(grep -c '"kind":"write"' "$out/$name.json") requests"
}

record update-bridge120 "--bridge-version 120"
record update-bridge112 "--bridge-version 112"
record update-bridge120-fast "--bridge-version 120" --fast
record update-bridge112-fast "--bridge-version 112" --fast
record update-wrong-hardware-id "--fault wrong-hwid"
