#!/usr/bin/env bash
# The Windows Installer package under Wine's msiexec, in the build's own prefix:
#   windows_msi_test.sh BUILD_DIR SOURCE_DIR
# A silent install (/i /qn) puts the programs, config.ini, the guides, Logs and the Start-menu
# entries in place for this user. A package of a higher version, built here from the same files,
# replaces it (one product left, the newer) and keeps the user's changed config.ini; the older
# package is refused over it. While the window runs, a silent uninstall (/x /qn) and the silent
# install of a newer version both refuse; the uninstall then leaves only the user's logs and the
# changed config.ini.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
run="$build/wine-run.sh"
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
fail() { echo "windows_msi: $*" >&2; exit 1; }
work=$(mktemp -d "$build/windows_msi.XXXXXX")
window=""
installed_here=()
cleanup() {
  # The window's process outlives the shell that started it.
  if [ -n "$window" ]; then "$run" taskkill /F /IM velkor-updater.exe >/dev/null 2>&1 || true; fi
  # A failed run leaves the prefix as it found it, for the next run.
  for package in "${installed_here[@]}"; do "$run" msiexec /x "Z:$package" /qn >/dev/null 2>&1 || true; done
  wineserver -w
  if [ ${#installed_here[@]} -gt 0 ] && [ -n "${dir:-}" ]; then rm -rf "$dir"; fi
  rm -rf "$work"
}
trap cleanup EXIT

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
msi=$("$source/packaging/windows/make-installer.sh" "$build" "$source" | grep '\.msi$' || true)
[ "$msi" = "$build/velkor-updater-$version.msi" ] && [ -f "$msi" ] ||
  fail "no package at $build/velkor-updater-$version.msi (said: $msi)"
# The next patch release, from the same files.
IFS=. read -r major minor patch <<<"$version"
newer_version="$major.$minor.$((patch + 1))"
newer="$work/velkor-updater-$newer_version.msi"
"$source/packaging/windows/make-msi.sh" "$build/installer-stage" "$newer_version" "$newer" ||
  fail "could not build the package of $newer_version"
# And the one after it, offered while the window runs.
newest_version="$major.$minor.$((patch + 2))"
newest="$work/velkor-updater-$newest_version.msi"
"$source/packaging/windows/make-msi.sh" "$build/installer-stage" "$newest_version" "$newest" ||
  fail "could not build the package of $newest_version"

msiexec() { "$run" msiexec "$@"; }
# The versions of the installed products of this user, as Windows lists them.
installed() {
  "$run" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Installer\UserData' /s \
    2>/dev/null | tr -d '\r' | awk '$1 == "DisplayName" { name = $3 " " $4 }
      $1 == "DisplayVersion" && name == "Velkor Updater" { print $3 }' | sort | tr '\n' ' '
}
[ -z "$(installed)" ] || fail "installed before the test: $(installed)"
if compgen -G "$WINEPREFIX/drive_c/users/*/AppData/Local/Programs/Velkor Updater" >/dev/null; then
  fail "an earlier install is in the way: $WINEPREFIX/drive_c/users/*/AppData/Local/Programs/Velkor Updater"
fi

installed_here+=("$msi")
msiexec /i "Z:$msi" /qn || fail "msiexec /i $msi /qn: exit code $?"
wineserver -w
users="$WINEPREFIX/drive_c/users"
dir=$(find "$users" -maxdepth 5 -type d -path "*/AppData/Local/Programs/Velkor Updater" | head -n 1)
[ -n "$dir" ] || fail "nothing installed under $users/*/AppData/Local/Programs"
for f in velkor-updater.exe velkorctl.exe velkor-dock-sim.exe config.ini README.md USER_GUIDE.html; do
  [ -f "$dir/$f" ] || fail "$f not installed"
done
[ -d "$dir/Logs" ] || fail "no Logs folder"
cmp -s "$dir/config.ini" "$source/resources/config.ini" || fail "config.ini is not the sample"
grep -q '<title>Velkor updater: user guide</title>' "$dir/USER_GUIDE.html" ||
  fail "USER_GUIDE.html is not the guide as HTML"
grep -q '<table>' "$dir/USER_GUIDE.html" && grep -q '<img [^>]*src="data:image/png;base64,' "$dir/USER_GUIDE.html" ||
  fail "USER_GUIDE.html has no tables or no screenshot of its own"
[ "$(installed)" = "$version " ] || fail "installed products: $(installed)"

# The Start-menu entries: each link's target (its local path, in ANSI) and the folder it starts
# in (in UTF-16).
menu=$(find "$users" -maxdepth 9 -type d -name "Velkor Updater" -path "*Start Menu*" | head -n 1)
[ -n "$menu" ] || fail "no Start-menu folder"
user=${dir#"$users"/}
windir="C:\\users\\${user%%/*}\\AppData\\Local\\Programs\\Velkor Updater"
check_link() {  # NAME TARGET [ARGUMENT]
  local lnk="$menu/$1.lnk"
  [ -f "$lnk" ] || fail "no Start-menu entry $1"
  grep -qixF "$2" <<<"$(strings -a "$lnk")" || fail "$1 does not start $2: $(strings -a "$lnk")"
  grep -qF "$windir" <<<"$(strings -a -el "$lnk")" || fail "$1 does not start in $windir"
  if [ $# -gt 2 ]; then
    grep -qF "$3" <<<"$(strings -a -el "$lnk")" || fail "$1 does not pass $3: $(strings -a -el "$lnk")"
  fi
}
check_link "Velkor Updater" "$windir\\velkor-updater.exe"
check_link "Velkor command line" 'C:\windows\system32\cmd.exe' "\"$windir\\velkorctl.exe\" --help"
check_link "User guide" "$windir\\USER_GUIDE.html"
[ "$(find "$menu" -name '*.lnk' | wc -l)" -eq 3 ] || fail "Start-menu entries: $(ls "$menu")"

# The installed program runs from its folder and tells its version.
said=$(cd "$dir" && "$run" ./velkorctl.exe --version | tr -d '\r')
[ "$said" = "velkorctl $version" ] || fail "installed velkorctl.exe --version: $said"

# The user changes the settings, and the programs log.
printf '; my own settings\r\n' >>"$dir/config.ini"
cp "$dir/config.ini" "$work/settings.ini"
printf '[2026-01-02 03:04:05  Infocli/cmd_update.cpp 109 Execute] kept\r\n' >"$dir/Logs/log-2026-1-2.log"

# The newer package replaces the older one and leaves the changed settings alone.
installed_here+=("$newer")
msiexec /i "Z:$newer" /qn || fail "msiexec /i $newer /qn: exit code $?"
wineserver -w
[ "$(installed)" = "$newer_version " ] || fail "installed products after the upgrade: $(installed)"
cmp -s "$dir/config.ini" "$work/settings.ini" || fail "the upgrade changed the user's config.ini"
for f in velkor-updater.exe velkorctl.exe velkor-dock-sim.exe README.md USER_GUIDE.html; do
  [ -f "$dir/$f" ] || fail "$f missing after the upgrade"
done
[ "$(find "$menu" -name '*.lnk' | wc -l)" -eq 3 ] || fail "Start-menu entries after the upgrade"
# The older package over the newer one is refused.
status=0
msiexec /i "Z:$msi" /qn || status=$?
[ "$status" -ne 0 ] || fail "the older package installed over the newer one"
[ "$(installed)" = "$newer_version " ] || fail "installed products after the downgrade: $(installed)"

# While the window runs, a silent uninstall refuses and removes nothing. The window has made its
# single-instance mutex once it has logged its start ("程式啟動" in code page 950).
started=$(printf '\xb5\x7b\xa6\xa1\xb1\xd2\xb0\xca')
(cd "$dir" && exec "$run" ./velkor-updater.exe) >"$work/window.log" 2>&1 &
window=$!
for _ in $(seq 300); do
  LC_ALL=C grep -qF "$started" "$dir"/Logs/log-*.log 2>/dev/null && break
  kill -0 "$window" 2>/dev/null || { cat "$work/window.log" >&2; fail "the window ended"; }
  sleep 0.1
done
LC_ALL=C grep -qF "$started" "$dir"/Logs/log-*.log || fail "the window did not start in 30 s"
status=0
msiexec /x "Z:$newer" /qn || status=$?
[ "$status" -ne 0 ] || fail "msiexec /x uninstalled while the window runs"
[ -f "$dir/velkor-updater.exe" ] && [ -f "$menu/Velkor Updater.lnk" ] ||
  fail "the refused uninstall removed files"
[ "$(installed)" = "$newer_version " ] || fail "installed products after the refusal: $(installed)"
# Installing a newer version over it is refused the same way, before anything is written.
installed_here+=("$newest")
status=0
msiexec /i "Z:$newest" /qn || status=$?
[ "$status" -ne 0 ] || fail "msiexec /i installed $newest_version while the window runs"
[ "$(installed)" = "$newer_version " ] || fail "installed products after the refused install: $(installed)"
[ -f "$dir/velkor-updater.exe" ] && [ -f "$menu/Velkor Updater.lnk" ] ||
  fail "the refused install removed files"
cmp -s "$dir/config.ini" "$work/settings.ini" || fail "the refused install changed config.ini"
unset 'installed_here[-1]'
"$run" taskkill /IM velkor-updater.exe >/dev/null 2>&1 || fail "taskkill found no velkor-updater.exe"
wait "$window" || true
window=""

msiexec /x "Z:$newer" /qn || fail "msiexec /x $newer /qn: exit code $?"
wineserver -w
[ -z "$(installed)" ] || fail "still installed: $(installed)"
# The logs (the user's, and the window's of today) stay.
left=$(cd "$dir" && find . -mindepth 1 -not -path './Logs/log-*.log' | sort | tr '\n' ' ')
[ "$left" = "./Logs ./config.ini " ] || fail "left after uninstalling: $left"
[ -f "$dir/Logs/log-2026-1-2.log" ] || fail "the user's log was removed"
cmp -s "$dir/config.ini" "$work/settings.ini" || fail "the uninstall changed the user's config.ini"
[ ! -e "$menu" ] || fail "Start-menu entries left: $(ls "$menu")"
installed_here=()
rm -rf "$dir"
echo "windows_msi: ok (installed $version, upgraded to $newer_version, uninstalled)"
