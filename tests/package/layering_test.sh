#!/usr/bin/env bash
# The programs that are installed reach virtual docks only through the simulator's folder
# helpers; the dock models (bridge, flash, controller, faults, socket server) are linked only
# into velkor-dock-sim, the tests and the benchmarks.
# Usage: layering_test.sh PROGRAM...
set -euo pipefail
allowed='velkor::sim::(DefaultSimulatorDir|EnsurePrivateDir|CheckPrivateDir|DockSocketFileName|DockSerialFileName|ReadDockSerial|UnixSocketAddress|\(anonymous namespace\)::Fail)(\[abi:cxx11\])?\('
status=0
for program in "$@"; do
  [ -x "$program" ] || { echo "FAIL: $program is not built" >&2; exit 1; }
  # A stripped program lists nothing and would pass unexamined.
  symbols=$(nm -C "$program" 2>/dev/null || true)
  if [ -z "$symbols" ]; then
    echo "FAIL: $(basename "$program") has no symbols to examine (stripped?)" >&2
    status=1
    continue
  fi
  models=$(grep -F 'velkor::sim::' <<<"$symbols" | grep -Ev "$allowed" || true)
  if [ -n "$models" ]; then
    echo "FAIL: $(basename "$program") links the dock models:" >&2
    head -n 20 <<<"$models" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "no dock models in: $*"
exit "$status"
