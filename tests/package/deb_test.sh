#!/usr/bin/env bash
# Installs the Debian package with apt on this machine, uses the installed programs from
# folders of their own, then removes the package and checks that nothing of it is left.
# Needs root. Usage: deb_test.sh PACKAGE.deb
set -euo pipefail
deb=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "needs root (apt install)"
name=$(dpkg-deb -f "$deb" Package)
if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "ok installed" &&
   [ "${VELKOR_PACKAGE_TEST_FORCE:-0}" != 1 ]; then
  fail "$name is installed on this machine already; the test would replace and remove it (VELKOR_PACKAGE_TEST_FORCE=1 allows it)"
fi

work=$(mktemp -d)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export DEBIAN_FRONTEND=noninteractive

# Debian's own checks of the package: no error, no warning (information tags are shown).
echo "--- lintian $(basename "$deb")"
command -v lintian >/dev/null || fail "lintian is not installed (scripts/install-deps.sh installs it)"
lintian --fail-on error,warning --display-info "$deb" >"$work/lintian.txt" 2>&1 ||
  { cat "$work/lintian.txt"; fail "lintian"; }
cat "$work/lintian.txt"

echo "--- apt install ./$(basename "$deb")"
(cd "$(dirname "$deb")" && apt install -y "./$(basename "$deb")") >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "apt install"; }
dpkg-query -W -f='${Status}\n' "$name" | grep -q "install ok installed" || fail "not installed"
dpkg -L "$name" >"$work/files"
for f in /usr/bin/velkorctl /usr/bin/velkor-updater-launch /usr/share/velkor/config.ini \
         /usr/lib/udev/rules.d/70-velkor-dock.rules /usr/share/man/man1/velkorctl.1.gz \
         /usr/share/doc/"$name"/copyright /usr/share/doc/"$name"/changelog.gz \
         /usr/share/bash-completion/completions/velkorctl /usr/share/zsh/vendor-completions/_velkorctl; do
  grep -qx "$f" "$work/files" || fail "package lacks $f"
done
ldd /usr/bin/velkorctl | grep -q "not found" && fail "velkorctl: a library is missing"
for p in velkor-updater velkor-dock-sim; do
  if [ -e "/usr/bin/$p" ]; then
    ldd "/usr/bin/$p" | grep "not found" && fail "$p: a library is missing"
  fi
done

# The installed desktop entry and AppStream metainfo, as software centres read them.
if [ -x /usr/bin/velkor-updater ]; then
  echo "--- desktop-file-validate, appstreamcli validate"
  command -v desktop-file-validate >/dev/null && command -v appstreamcli >/dev/null ||
    fail "desktop-file-validate or appstreamcli missing (scripts/install-deps.sh installs them)"
  desktop=/usr/share/applications/velkor-updater.desktop
  metainfo=$(grep '^/usr/share/metainfo/.*\.metainfo\.xml$' "$work/files") || fail "package lacks AppStream metainfo"
  desktop-file-validate "$desktop" >"$work/desktop.txt" 2>&1 || true
  [ ! -s "$work/desktop.txt" ] || { cat "$work/desktop.txt"; fail "desktop-file-validate $desktop"; }
  appstreamcli validate --no-net "$metainfo" >"$work/appstream.txt" 2>&1 ||
    { cat "$work/appstream.txt"; fail "appstreamcli validate $metainfo"; }
  grep -qx '.*Validation was successful\.' "$work/appstream.txt" ||
    { cat "$work/appstream.txt"; fail "appstreamcli validate $metainfo: not clean"; }
  echo "$desktop: clean; $metainfo: $(tail -n 1 "$work/appstream.txt")"
fi

# velkorctl from an unrelated folder, on the firmware it carries.
mkdir "$work/elsewhere"
(cd "$work/elsewhere" && velkorctl image-info --embedded) >/dev/null || fail "installed velkorctl image-info"

# A simulated update with the installed programs, in the user's folder the launcher prepares.
if [ -x /usr/bin/velkor-dock-sim ] && velkorctl --help | grep -q '^  update '; then
  echo "--- velkorctl --simulator update"
  export HOME="$work/home"; mkdir -p "$HOME"
  unset XDG_DATA_HOME VELKOR_HOME
  folder=$(velkor-updater-launch --print-dir)
  simdir="$work/sim"; mkdir -m 700 "$simdir"
  velkor-dock-sim --dir "$simdir" --name dock0 --time instant >"$work/sim.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do compgen -G "$simdir/*dock0.sock" >/dev/null && break; sleep 0.1; done
  compgen -G "$simdir/*dock0.sock" >/dev/null || { cat "$work/sim.log"; fail "velkor-dock-sim did not plug in"; }
  (cd "$folder" && velkorctl --simulator="$simdir" update) >"$work/update.log" 2>&1 ||
    { cat "$work/update.log"; fail "velkorctl --simulator update"; }
  grep -qx 'Update Completed!' "$work/update.log" || { cat "$work/update.log"; fail "no 'Update Completed!'"; }
  velkor-dock-sim ctl --dir "$simdir" --name dock0 state >"$work/state.json"
  grep -q '"version": *"1.12.0_02.16"' "$work/state.json" || { cat "$work/state.json"; fail "dock not at the new version"; }
  ls "$folder"/Logs/log-*.log >/dev/null 2>&1 || fail "no daily log in $folder/Logs"
  kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; sim_pid=""
  echo "simulated update ok: $(tail -n 1 "$work/update.log")"
else
  echo "SKIP simulated update: velkor-dock-sim or velkorctl update not in this build"
fi

# The window, installed, against a simulated dock under Xvfb.
if [ -x /usr/bin/velkor-updater ] && [ -x /usr/bin/velkor-dock-sim ]; then
  echo "--- installed window"
  bash "$here/installed_window_test.sh" /usr/bin || fail "installed window"
else
  echo "SKIP installed window: velkor-updater or velkor-dock-sim not in this build"
fi

echo "--- apt purge $name"
apt purge -y "$name" >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "apt purge"; }
if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "installed"; then
  fail "still installed: $(dpkg-query -W -f='${Status}' "$name")"
fi
left=0
while read -r f; do
  if [ -e "$f" ] && [ ! -d "$f" ]; then echo "left behind: $f" >&2; left=1; fi
done <"$work/files"
[ ! -e /usr/share/velkor ] || { echo "left behind: /usr/share/velkor" >&2; left=1; }
[ "$left" -eq 0 ] || fail "the package did not remove cleanly"
echo "package ok: installed, used, removed cleanly"
