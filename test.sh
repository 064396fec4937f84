#!/usr/bin/env bash
# Builds and runs every test: the source layout check, the debug build, the address+undefined
# and thread sanitizer builds, the Windows cross build (its tests under Wine, then its installed
# window on Xvfb), the Debian package (as root), clang-tidy over the core, then each fuzz target
# for a short while. Installs what it needs first.
set -uo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh || { echo "dependency installation failed"; exit 1; }

jobs=${JOBS:-$(nproc)}
presets=${PRESETS:-"debug asan tsan windows"}
fuzz_seconds=${FUZZ_SECONDS:-20}
passed=0
failed=0
status=0

# The layout first: it takes a second and says at once which file differs.
if [ "${SKIP_FORMAT:-0}" != 1 ]; then
  echo "=== format ==="
  if scripts/format.sh --check; then
    passed=$((passed+1))
  else
    echo "format: FAILED (scripts/format.sh lays the files out)"; failed=$((failed+1)); status=1
  fi
fi

for preset in $presets; do
  echo "=== $preset ==="
  started=$(date +%s)
  if ! cmake --preset "$preset" >"build-$preset-configure.log" 2>&1; then
    cat "build-$preset-configure.log"; echo "configure failed: $preset"; status=1; failed=$((failed+1)); continue
  fi
  if ! cmake --build --preset "$preset" -j "$jobs"; then
    echo "build failed: $preset"; status=1; failed=$((failed+1)); continue
  fi
  log="build/$preset/ctest.log"
  # Twice the slots of the cores: a busy test takes two, one that waits on a real-time dock one
  # (tests/long_tests.cmake).
  ctest --preset "$preset" -j "$((2 * jobs))" 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  if [ -n "$total" ]; then
    passed=$((passed + total - bad)); failed=$((failed + bad))
  else
    failed=$((failed+1)); status=1
  fi
  echo "$preset: $(( $(date +%s) - started )) s"
done

# The Windows window from its installer, under Wine's X11 driver on an Xvfb of its own, through an
# automatic update (the windows preset's build has the programs).
if [[ " $presets " == *" windows "* ]] && [ "${SKIP_WINDOW:-0}" != 1 ]; then
  echo "=== windows window ==="
  if tests/package/windows_window_test.sh build/windows .; then
    passed=$((passed+1))
  else
    echo "windows window: FAILED"; failed=$((failed+1)); status=1
  fi
fi

# The Debian package: built, installed with apt, used, removed. Installing needs root (CI runs
# as root); elsewhere this stage says it was skipped.
if [ "${SKIP_PACKAGE:-0}" != 1 ]; then
  echo "=== package ==="
  if [ "$(id -u)" -ne 0 ]; then
    echo "package: skipped (installing a package needs root)"
  elif deb=$(mkdir -p build && JOBS="$jobs" scripts/package.sh >build/package.log 2>&1 &&
               tail -n 1 build/package.log) &&
       tests/package/deb_test.sh "$deb"; then
    echo "package: ok"; passed=$((passed+1))
  else
    tail -n 40 build/package.log; echo "package: FAILED"; failed=$((failed+1)); status=1
  fi
fi

# The checks of .clang-tidy over the core, with the compile commands of the debug build.
if [ "${SKIP_TIDY:-0}" != 1 ]; then
  echo "=== clang-tidy ==="
  if scripts/clang-tidy.sh build/debug; then
    passed=$((passed+1))
  else
    failed=$((failed+1)); status=1
  fi
fi

if [ "${SKIP_FUZZ:-0}" != 1 ]; then
  echo "=== fuzz ==="
  if cmake --preset fuzz >build-fuzz-configure.log 2>&1 && cmake --build --preset fuzz -j "$jobs" --target fuzz_targets; then
    # Each target is one process on one core: as many at once as there are cores.
    fuzz_one() {
      local target=$1 name corpus seeds args
      name=$(basename "$target")
      corpus="build/fuzz/corpus/$name"; mkdir -p "$corpus"
      seeds="fuzz/seeds/$name"
      args=("$corpus"); [ -d "$seeds" ] && args+=("$seeds")
      # A memory limit and inputs up to a few hundred KiB, so that size blow-ups show.
      if "$target" -max_total_time="$fuzz_seconds" -seed=1 -print_final_stats=0 \
           -rss_limit_mb=1024 -malloc_limit_mb=512 -max_len=327680 -timeout=10 "${args[@]}" \
           >"build/fuzz/$name.log" 2>&1; then
        echo "fuzz $name: ok"
      else
        tail -n 40 "build/fuzz/$name.log"; echo "fuzz $name: FAILED"
      fi
    }
    export -f fuzz_one; export fuzz_seconds
    results=$(for target in build/fuzz/fuzz/fuzz_*; do [ -x "$target" ] && echo "$target"; done |
                xargs -r -P "$jobs" -I{} bash -c 'fuzz_one "$1"' _ {})
    echo "$results"
    ok=$(grep -c ': ok$' <<<"$results"); bad=$(grep -c ': FAILED$' <<<"$results")
    passed=$((passed+ok)); failed=$((failed+bad))
    [ "$bad" -eq 0 ] || status=1
  else
    cat build-fuzz-configure.log 2>/dev/null; echo "fuzz build failed"; failed=$((failed+1)); status=1
  fi
fi

echo "${passed} passed, ${failed} failed"
exit $status
