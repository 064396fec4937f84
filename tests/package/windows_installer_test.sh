#!/usr/bin/env bash
# The Windows installer under Wine, in the build's own prefix:
#   windows_installer_test.sh BUILD_DIR SOURCE_DIR
# A silent install (/S) puts the programs, config.ini, the guides, Logs and the Start-menu entries
# (the window, started in the program's folder, and a command prompt) in place for this user;
# the installed velkorctl.exe runs from its folder; a silent uninstall or install refuses while
# the window runs; a silent uninstall leaves nothing but the user's logs. Installed again, with the settings changed, the uninstall keeps the changed
# config.ini as well.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
run="$build/wine-run.sh"
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
fail() { echo "windows_installer: $*" >&2; exit 1; }
window=""
# The window's process outlives the shell that started it.
trap '[ -z "$window" ] || "$run" taskkill /F /IM velkor-updater.exe >/dev/null 2>&1 || true' EXIT

setup=$("$source/packaging/windows/make-installer.sh" "$build" "$source" | tail -n 1)
[ -f "$setup" ] || fail "no installer at $setup"
case "$(basename "$setup")" in velkor-updater-*-setup.exe) ;; *) fail "installer name $setup" ;; esac

"$run" "$setup" /S
wineserver -w
users="$WINEPREFIX/drive_c/users"
dir=$(find "$users" -maxdepth 5 -type d -path "*/AppData/Local/Programs/Velkor Updater" | head -n 1)
[ -n "$dir" ] || fail "nothing installed under $users/*/AppData/Local/Programs"
for f in velkor-updater.exe velkorctl.exe velkor-dock-sim.exe config.ini README.md USER_GUIDE.html \
  Uninstall.exe; do
  [ -f "$dir/$f" ] || fail "$f not installed"
done
[ -d "$dir/Logs" ] || fail "no Logs folder"
menu=$(find "$users" -maxdepth 9 -type d -name "Velkor Updater" -path "*Start Menu*" | head -n 1)
[ -n "$menu" ] && [ -f "$menu/Velkor Updater.lnk" ] || fail "no Start-menu entry for the window"
[ -f "$menu/Velkor command line.lnk" ] || fail "no Start-menu entry for the command line"
# The window's entry starts the installed program (the link's local path, in ANSI) in its folder
# (the working directory, in UTF-16 after its length).
user=${dir#"$users"/}
windir="C:\\users\\${user%%/*}\\AppData\\Local\\Programs\\Velkor Updater"
lnk="$menu/Velkor Updater.lnk"
grep -qxF "$windir\\velkor-updater.exe" <<<"$(strings -a "$lnk")" ||
  fail "the window's entry does not start $windir\\velkor-updater.exe: $(strings -a "$lnk")"
starts_in=""
while IFS= read -r text; do
  if [[ "$text" == *"$windir" ]]; then starts_in=$text; fi
done < <(strings -a -el "$lnk")
[ -n "$starts_in" ] || fail "the window's entry does not start in $windir: $(strings -a -el "$lnk")"
# The guide's entry opens the guide as a page Windows has a program for.
guide=$(strings -a "$menu/User guide.lnk")
grep -qxF "$windir\\USER_GUIDE.html" <<<"$guide" || fail "the guide's entry opens: $guide"

# The installed program runs from its folder and reads the embedded image.
json=$(cd "$dir" && "$run" ./velkorctl.exe image-info --embedded --json)
grep -q '"valid": *true' <<<"$json" || fail "installed velkorctl.exe image-info: $json"
# It tells the version that was installed.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
said=$(cd "$dir" && "$run" ./velkorctl.exe --version | tr -d '\r')
[ "$said" = "velkorctl $version" ] || fail "installed velkorctl.exe --version: $said (built: $version)"
# The user's logs, as a run would leave them.
printf '[2026-01-02 03:04:05  Infocli/cmd_update.cpp 109 Execute] kept\r\n' >"$dir/Logs/log-2026-1-2.log"

# While the window runs, a silent uninstall refuses (exit code 2) and removes nothing. The
# window has made its single-instance mutex once it has logged its start ("程式啟動" in code
# page 950). The uninstaller runs in place (_?=, which takes the rest of the command line
# unquoted, as a batch file passes it) so that its exit code is its own.
started=$(printf '\xb5\x7b\xa6\xa1\xb1\xd2\xb0\xca')
(cd "$dir" && exec "$run" ./velkor-updater.exe) >/dev/null 2>&1 &
window=$!
for _ in $(seq 300); do
  LC_ALL=C grep -qF "$started" "$dir"/Logs/log-*.log 2>/dev/null && break
  kill -0 "$window" 2>/dev/null || fail "the window ended"
  sleep 0.1
done
LC_ALL=C grep -qF "$started" "$dir"/Logs/log-*.log || fail "the window did not start in 30 s"
printf '@"%s\\Uninstall.exe" /S _?=%s\r\n@exit /b %%ERRORLEVEL%%\r\n' "$windir" "$windir" \
  >"$WINEPREFIX/drive_c/velkor-uninstall.bat"
status=0
"$run" cmd /c 'C:\velkor-uninstall.bat' || status=$?
rm -f "$WINEPREFIX/drive_c/velkor-uninstall.bat"
[ "$status" -eq 2 ] || fail "the uninstaller ended with exit code $status while the window runs"
[ -f "$dir/velkor-updater.exe" ] && [ -f "$menu/Velkor Updater.lnk" ] ||
  fail "the refused uninstall removed files"
# Installing over it is refused the same way, before anything is written.
status=0
"$run" "$setup" /S || status=$?
[ "$status" -eq 2 ] || fail "the installer ended with exit code $status while the window runs"
"$run" taskkill /IM velkor-updater.exe >/dev/null 2>&1 || fail "taskkill found no velkor-updater.exe"
wait "$window" || true
window=""
# Only the user's log stays: the window's own of today goes.
find "$dir/Logs" -type f ! -name log-2026-1-2.log -delete

"$run" "$dir/Uninstall.exe" /S
wineserver -w
left=$(cd "$dir" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$left" = "./Logs ./Logs/log-2026-1-2.log " ] || fail "left after uninstalling: $left"
[ ! -e "$menu/Velkor Updater.lnk" ] || fail "the window's Start-menu entry is left"
[ ! -e "$menu" ] || fail "Start-menu entry left: $menu"

# The user's own settings are not the uninstaller's to remove.
"$run" "$setup" /S
wineserver -w
[ -f "$dir/config.ini" ] || fail "config.ini not installed again"
sed -i 's/^AutoUpdate=0/AutoUpdate=1/' "$dir/config.ini"
grep -q '^AutoUpdate=1' "$dir/config.ini" || fail "the settings did not change"
cp "$dir/config.ini" "$build/windows_installer_settings.ini"
"$run" "$dir/Uninstall.exe" /S
wineserver -w
left=$(cd "$dir" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$left" = "./Logs ./Logs/log-2026-1-2.log ./config.ini " ] ||
  fail "left after uninstalling with changed settings: $left"
cmp -s "$dir/config.ini" "$build/windows_installer_settings.ini" || fail "the changed config.ini was altered"
rm -f "$build/windows_installer_settings.ini"
rm -rf "$dir"
echo "windows_installer: ok"
