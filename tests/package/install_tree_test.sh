#!/usr/bin/env bash
# Installs the build into a scratch folder and checks what a user's machine would get: the
# programs, the sample settings, the udev rule, the desktop entry and icon, the manual page,
# and the launcher's per-user folder.
# Usage: install_tree_test.sh BUILD_DIR SOURCE_DIR VID PID
set -euo pipefail
build=$1 source=$2 vid=$3 pid=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }
bin="$prefix/bin"

for f in bin/velkorctl bin/velkor-updater-launch share/velkor/config.ini \
         lib/udev/rules.d/70-velkor-dock.rules share/man/man1/velkorctl.1.gz \
         share/doc/velkor-updater/USER_GUIDE.md share/doc/velkor-updater/copyright \
         share/doc/velkor-updater/changelog.gz share/bash-completion/completions/velkorctl \
         share/zsh/vendor-completions/_velkorctl; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
cmp -s "$source/resources/config.ini" "$prefix/share/velkor/config.ini" || fail "sample config.ini differs"

# The rule: hidraw nodes of this build's bridge, for the user at the seat, never world-writable.
rule="$prefix/lib/udev/rules.d/70-velkor-dock.rules"
line=$(grep -v '^#' "$rule" | grep -v '^$')
[ "$(printf '%s\n' "$line" | wc -l)" -eq 1 ] || fail "the rule should be one line"
for want in 'SUBSYSTEM=="hidraw"' 'SUBSYSTEMS=="usb"' "ATTRS{idVendor}==\"${vid,,}\"" "ATTRS{idProduct}==\"${pid,,}\"" \
            'TAG+="uaccess"'; do
  [[ $line == *"$want"* ]] || fail "rule lacks $want: $line"
done
if [[ $line =~ MODE=\"0?([0-7]{3})\" ]]; then
  others=${BASH_REMATCH[1]:2:1}
  (( (others & 2) == 0 )) || fail "rule makes the node world-writable: $line"
fi
if command -v udevadm >/dev/null && udevadm verify --help >/dev/null 2>&1; then
  udevadm verify "$rule" || fail "udevadm verify"
fi

# The installed velkorctl works from any folder, with the firmware it carries.
mkdir "$work/elsewhere"
(cd "$work/elsewhere" && "$bin/velkorctl" image-info --embedded >"$work/image-info.txt") ||
  { cat "$work/image-info.txt"; fail "installed velkorctl image-info --embedded"; }

# A compressed manual page for every installed program, named after it, that groff reads
# without a warning; velkorctl's has every subcommand that --help lists.
for program in "$bin"/*; do
  p=$(basename "$program")
  page="$prefix/share/man/man1/$p.1.gz"
  [ -e "$page" ] || fail "no manual page for $p"
  gzip -dc "$page" >"$work/$p.1" || fail "$p.1.gz is not gzip"
  grep -q "^\.TH $(tr 'a-z' 'A-Z' <<<"$p") 1 " "$work/$p.1" || fail "$p: manual page header"
  grep -qx "$(sed 's/-/\\\\-/g' <<<"$p") \\\\- .*" "$work/$p.1" || fail "$p: NAME line"
  if command -v groff >/dev/null; then
    groff -man -Tutf8 -ww -z "$work/$p.1" 2>"$work/groff.txt"
    [ ! -s "$work/groff.txt" ] || { cat "$work/groff.txt"; fail "$p: groff warnings"; }
  fi
done
subs=$("$bin/velkorctl" --help | sed -n '/^Subcommands:/,/^$/p' | sed '1d;/^$/d' | awk '{print $1}')
[ -n "$subs" ] || fail "no subcommands in --help"
for s in $subs; do grep -q "^\.SS $s\$" "$work/velkorctl.1" || fail "manual page lacks $s"; done

# The licence in Debian's form, and the change log the package carries.
grep -qx 'License: Expat' "$prefix/share/doc/velkor-updater/copyright" || fail "copyright: no Expat licence"
grep -q '^ Permission is hereby granted' "$prefix/share/doc/velkor-updater/copyright" || fail "copyright: no licence text"
gzip -dc "$prefix/share/doc/velkor-updater/changelog.gz" | head -n 1 |
  grep -q "^velkor-updater ($("$bin/velkorctl" --version | awk '{print $2}')) " || fail "changelog.gz: newest entry is not the programs' version"

# Desktop entry and icon, when the window is built.
if [ -e "$bin/velkor-updater" ]; then
  desktop="$prefix/share/applications/velkor-updater.desktop"
  [ -e "$desktop" ] || fail "no desktop entry"
  grep -qx 'Exec=velkor-updater-launch' "$desktop" || fail "desktop entry does not run the launcher"
  grep -qx 'Icon=velkor-updater' "$desktop" || fail "desktop entry icon name"
  [ -e "$prefix/share/icons/hicolor/scalable/apps/velkor-updater.svg" ] || fail "no icon"
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" >"$work/validate.txt" 2>&1 || true
    [ ! -s "$work/validate.txt" ] || { cat "$work/validate.txt"; fail "desktop-file-validate"; }
  fi
  metainfo=$(ls "$prefix"/share/metainfo/*.metainfo.xml) || fail "no AppStream metainfo"
  if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net --pedantic "$metainfo" >"$work/validate.txt" 2>&1 ||
      { cat "$work/validate.txt"; fail "appstreamcli validate"; }
    grep -q -x -e '.*Validation was successful\.' "$work/validate.txt" || { cat "$work/validate.txt"; fail "appstreamcli: not clean"; }
  fi
  [ -x "$bin/velkor-dock-sim" ] || fail "velkor-dock-sim not installed"
  for f in share/bash-completion/completions/velkor-dock-sim share/zsh/vendor-completions/_velkor-dock-sim; do
    [ -e "$prefix/$f" ] || fail "not installed: $f"
  done
fi

# The launcher: a per-user folder with the sample and Logs, the window started there. A stand-in
# window records where it ran and with what.
mv -f "$bin/velkor-updater" "$work/real-updater" 2>/dev/null || true
cat >"$bin/velkor-updater" <<'STUB'
#!/bin/sh
{ pwd; echo "$@"; } >"$VELKOR_STUB_OUT"
STUB
chmod +x "$bin/velkor-updater"
export VELKOR_STUB_OUT="$work/stub.out"
home="$work/home"; mkdir "$home"
folder="$home/.local/share/velkor"
HOME="$home" XDG_DATA_HOME= VELKOR_HOME= "$bin/velkor-updater-launch" --simulator=/x >/dev/null 2>&1 || fail "launcher"
[ "$(sed -n 1p "$work/stub.out")" = "$folder" ] || fail "window not started in $folder: $(cat "$work/stub.out")"
[ "$(sed -n 2p "$work/stub.out")" = "--simulator=/x" ] || fail "arguments not passed on"
[ -d "$folder/Logs" ] || fail "no Logs folder"
cmp -s "$folder/config.ini" "$source/resources/config.ini" || fail "config.ini not the sample"

# The user's changes stay across starts...
sed -i 's/^DelayUpdate=.*/DelayUpdate=7/' "$folder/config.ini"
HOME="$home" XDG_DATA_HOME= VELKOR_HOME= "$bin/velkor-updater-launch" >/dev/null 2>&1 || fail "launcher, second start"
grep -qx 'DelayUpdate=7' "$folder/config.ini" || fail "user's setting lost"
# ...until a new sample arrives with new firmware: then the old one is kept beside it.
printf '\n; new firmware\n' >>"$prefix/share/velkor/config.ini"
HOME="$home" XDG_DATA_HOME= VELKOR_HOME= "$bin/velkor-updater-launch" >/dev/null 2>&1 || fail "launcher, new sample"
cmp -s "$folder/config.ini" "$prefix/share/velkor/config.ini" || fail "new sample not taken"
grep -qx 'DelayUpdate=7' "$folder/config.ini.old" || fail "old settings not kept"
grep -q 'yours kept as config.ini.old' "$folder"/Logs/log-*.log || fail "the user is not told in the log"
# A second new sample keeps the first old settings too.
sed -i 's/^DelayUpdate=.*/DelayUpdate=5/' "$folder/config.ini"
printf '\n; newer firmware\n' >>"$prefix/share/velkor/config.ini"
HOME="$home" XDG_DATA_HOME= VELKOR_HOME= "$bin/velkor-updater-launch" >/dev/null 2>&1 || fail "launcher, newer sample"
grep -qx 'DelayUpdate=7' "$folder/config.ini.old" || fail "first old settings lost"
grep -qx 'DelayUpdate=5' "$folder/config.ini.old.1" || fail "second old settings not kept"
# A relative XDG_DATA_HOME is ignored.
rm -f "$work/stub.out"
(cd "$work" && HOME="$home" XDG_DATA_HOME=rel VELKOR_HOME= "$bin/velkor-updater-launch" >/dev/null 2>&1) ||
  fail "launcher, relative XDG_DATA_HOME"
[ "$(sed -n 1p "$work/stub.out")" = "$folder" ] && [ ! -e "$work/rel" ] || fail "relative XDG_DATA_HOME used"
# A folder another user could have planted is refused, and nothing is started or written there.
mkdir "$work/open" && chmod 777 "$work/open"
ln -s "$folder" "$work/linked"
refused() {
  rm -f "$work/stub.out"
  if HOME="$home" VELKOR_HOME="$1" "$bin/velkor-updater-launch" >"$work/launch.out" 2>&1; then
    fail "launcher used $1"
  fi
  [ ! -e "$work/stub.out" ] || fail "window started in $1"
  grep -q "$2" "$work/launch.out" || fail "no clear refusal for $1: $(cat "$work/launch.out")"
}
refused "$work/open" "may be written by other users"
refused "$work/linked" "symbolic link"
[ ! -e "$work/open/config.ini" ] || fail "config.ini written into an open folder"
if [ "$(id -u)" = 0 ]; then
  mkdir "$work/others" && chown 65534:65534 "$work/others"
  refused "$work/others" "belongs to another user"
fi
# A link in the user's folder is replaced, never written through.
echo "another file of the user" >"$work/victim"
rm "$folder/config.ini" && ln -s "$work/victim" "$folder/config.ini"
HOME="$home" XDG_DATA_HOME= VELKOR_HOME= "$bin/velkor-updater-launch" >/dev/null 2>&1 || fail "launcher, linked config.ini"
[ "$(cat "$work/victim")" = "another file of the user" ] || fail "copied through a link"
[ -f "$folder/config.ini" ] && [ ! -L "$folder/config.ini" ] || fail "config.ini still a link"
# VELKOR_HOME chooses the folder; --print-dir prepares it and says where.
got=$(HOME="$home" VELKOR_HOME="$work/tray" "$bin/velkor-updater-launch" --print-dir)
[ "$got" = "$work/tray" ] && [ -f "$work/tray/config.ini" ] && [ -d "$work/tray/Logs" ] || fail "--print-dir: $got"

echo "install tree ok"
