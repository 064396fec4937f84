#!/bin/sh
# Writes a program's manual page from its own --help (and each subcommand's --help), so the
# page always says what the program says. OUTPUT ending in .gz is compressed as Debian wants.
# Usage: make-manpage.sh PROGRAM VERSION OUTPUT
set -eu
prog=$1 version=$2 out=$3
name=$(basename "$prog")

# Run it by name, so the usage lines read "velkorctl" and not the build path. Defaults that
# follow the user's session (the simulator's folder) show as the variable they come from.
bindir=$(cd "$(dirname "$prog")" && pwd)
run() { PATH="$bindir:$PATH" XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR' "$name" "$@"; }

# roff-safe text: backslashes, hyphens (minus signs on a terminal, for copying), and lines that
# would read as requests.
esc() { sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^\([.']\)/\\\\\&\1/"; }
# A titled block of the help ("Options:", "Subcommands:", ...) without its title.
block() { sed -n "/^$1:\$/,/^\$/p" | sed '1d;/^$/d'; }
# Help text without its "Exit codes:" footer (kept once, in EXIT STATUS).
body() { sed '/^Exit codes:/,$d'; }
# Paragraphs after the usage line that no title heads: the help's prose.
prose() { awk 'BEGIN { RS = "" } NR > 1 && $0 !~ /^[A-Z][A-Za-z ]*:\n/ { print (n++ ? "\n" : "") $0 }'; }

help=$(run --help)
[ -n "$help" ] || { echo "make-manpage.sh: $name --help printed nothing" >&2; exit 1; }
# "NAME VERSION: does this" -> "Does this".
summary=$(printf '%s\n' "$help" | head -n 1 | sed "s/^$name [^:]*: //" |
  awk '{ print toupper(substr($0, 1, 1)) substr($0, 2) }')
usage=$(printf '%s\n' "$help" | sed -n 's/^Usage: [^ ]* *//p' | head -n 1)

case $name in
  velkorctl)
    whatis="update the USB\\-PD controller firmware of Velkor docks"
    more='The same core as the window program \fBvelkor\-updater\fR: the same checks, the same
status lines, the same daily log in \fI./Logs\fR when that folder exists.'
    see='\fBvelkor\-updater\fR(1) (the window), \fBvelkor\-updater\-launch\fR(1) (prepares a
per-user folder), \fBvelkor\-dock\-sim\fR(1) (a simulated dock)' ;;
  velkor-updater)
    whatis="the window that updates the USB\\-PD controller firmware of Velkor docks"
    more='When a dock is plugged in, the window reads its firmware version and maximum power,
decides from \fIconfig.ini\fR whether the firmware it carries is due, and writes it, on
request or on its own after a countdown. From the menu or \fBvelkor\-updater\-launch\fR it runs
in a folder of your own.'
    see='\fBvelkor\-updater\-launch\fR(1), \fBvelkorctl\fR(1) (the same updater for the command
line), \fBvelkor\-dock\-sim\fR(1)' ;;
  velkor-updater-launch)
    whatis="start the Velkor updater window in the user's own folder"
    more='The desktop entry "Velkor Updater" runs it.'
    see='\fBvelkor\-updater\fR(1), \fBvelkorctl\fR(1)' ;;
  velkor-dock-sim)
    whatis="a simulated Velkor dock for the updater and its tests"
    more='Without a subcommand it plugs one virtual dock in (a bridge, the SPI flash and the
USB\-PD controller, in real or instant time, with optional faults) until SIGINT, SIGTERM or
\fBctl quit\fR. \fBvelkorctl \-\-simulator\fR and \fBvelkor\-updater \-\-simulator\fR see it
beside real docks.'
    see='\fBvelkorctl\fR(1), \fBvelkor\-updater\fR(1)' ;;
  *) echo "make-manpage.sh: no page text for $name" >&2; exit 1 ;;
esac

upper=$(printf '%s' "$name" | tr 'a-z-' 'A-Z\-')
roff_name=$(printf '%s' "$name" | sed 's/-/\\-/g')
tmp="$out.tmp"
{
  printf '.TH %s 1 "" "%s %s" "User Commands"\n' "$upper" "$name" "$version"
  printf '.SH NAME\n%s \\- %s\n' "$roff_name" "$whatis"
  printf '.SH SYNOPSIS\n.B %s\n%s\n' "$roff_name" "$(printf '%s\n' "$usage" | esc)"
  printf '.SH DESCRIPTION\n'
  printf '%s\n' "$summary" | esc
  printf '.PP\n%s\n' "$more"
  text=$(printf '%s\n' "$help" | body | prose)
  [ -z "$text" ] || printf '.PP\n%s\n' "$(printf '%s\n' "$text" | esc | sed 's/^$/.PP/')"
  printf '.SH OPTIONS\n.nf\n'
  printf '%s\n' "$help" | block Options | esc
  printf '.fi\n'
  subs=$(printf '%s\n' "$help" | block Subcommands | awk '{print $1}')
  if [ -n "$subs" ]; then
    printf '.SH COMMANDS\n'
    for sub in $subs; do
      printf '.SS %s\n.nf\n' "$sub"
      run "$sub" --help | body | esc
      printf '.fi\n'
    done
  fi
  codes=$(printf '%s\n' "$help" | sed -n '/^Exit codes:/,$p' | sed '1d')
  if [ -n "$codes" ]; then
    printf '.SH EXIT STATUS\n.nf\n%s\n.fi\n' "$(printf '%s\n' "$codes" | esc)"
  fi
  case $name in
    velkorctl | velkor-updater)
      cat <<'ROFF'
.SH FILES
.TP
.I ./config.ini
The settings of the update (board, firmware version and power to install, saved options), read
from the working directory.
ROFF
      [ "$name" != velkorctl ] || printf '%s\n' 'Or from the file that \fBupdate \-\-config\fR names.'
      cat <<'ROFF'
.TP
.I ./Logs/log\-Y\-M\-D.log
The daily log, written only when the folder \fILogs\fR exists in the working directory.
.TP
.I /usr/share/velkor/config.ini
The sample settings that match the firmware carried inside the program.
.TP
.I /usr/lib/udev/rules.d/70\-velkor\-dock.rules
Gives the user at the machine access to the dock's HID node.
ROFF
      ;;
    velkor-updater-launch)
      cat <<'ROFF'
.SH ENVIRONMENT
.TP
.B VELKOR_HOME
The folder to prepare and run the window in.
.TP
.B XDG_DATA_HOME
Without \fBVELKOR_HOME\fR, the folder is \fI$XDG_DATA_HOME/velkor\fR (by default
\fI~/.local/share/velkor\fR).
.SH FILES
.TP
.I ~/.local/share/velkor/config.ini
Your settings, first copied from \fI/usr/share/velkor/config.ini\fR.
.TP
.I ~/.local/share/velkor/config.ini.old
Your previous settings, kept when a new package brought new sample settings.
.TP
.I ~/.local/share/velkor/Logs/
The window's daily logs.
ROFF
      ;;
    velkor-dock-sim)
      cat <<'ROFF'
.SH FILES
.TP
.I $XDG_RUNTIME_DIR/velkor\-sim/
The default folder of the virtual docks' sockets (\fI/tmp/velkor\-sim\-UID\fR without
\fBXDG_RUNTIME_DIR\fR), private to the user.
ROFF
      ;;
  esac
  printf '.SH SEE ALSO\n%s,\nand the user guide \\fI/usr/share/doc/velkor\\-updater/USER_GUIDE.md\\fR.\n' "$see"
} >"$tmp"
case $out in
  *.gz) gzip -9n <"$tmp" >"$tmp.gz" && mv "$tmp.gz" "$out" && rm -f "$tmp" ;;
  *) mv "$tmp" "$out" ;;
esac
