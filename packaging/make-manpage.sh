#!/bin/sh
# Writes velkorctl's manual page from its own --help and each subcommand's --help, so the
# page always says what the program says.
# Usage: make-manpage.sh VELKORCTL VERSION OUTPUT
set -eu
prog=$1 version=$2 out=$3

# Run it by name, so the usage lines read "velkorctl" and not the build path.
bindir=$(cd "$(dirname "$prog")" && pwd)
run() { PATH="$bindir:$PATH" velkorctl "$@"; }

# roff-safe text: backslashes, and lines that would read as requests.
esc() { sed -e 's/\\/\\e/g' -e "s/^\([.']\)/\\\\\&\1/"; }
# Help text without its "Exit codes:" footer (kept once, in EXIT STATUS).
body() { sed '/^Exit codes:/,$d'; }

main_help=$(run --help)
tmp="$out.tmp"
{
  printf '.TH VELKORCTL 1 "" "velkorctl %s" "User Commands"\n' "$version"
  printf '.SH NAME\nvelkorctl \\- update the USB-PD controller firmware of Velkor docks\n'
  printf '.SH SYNOPSIS\n.B velkorctl\n[\\fIOPTIONS\\fR] \\fISUBCOMMAND\\fR [\\fISUBCOMMAND OPTIONS\\fR]\n'
  printf '.SH DESCRIPTION\n'
  printf '%s\n' "$main_help" | head -n 1 | esc
  printf '.PP\nThe same core as the window program \\fBvelkor-updater\\fR: the same checks, the same\n'
  printf 'status lines, the same daily log in \\fI./Logs\\fR when that folder exists.\n'
  printf '.SH OPTIONS\n.nf\n'
  printf '%s\n' "$main_help" | body | sed '1,/^Usage:/d' | esc
  printf '.fi\n.SH COMMANDS\n'
  for sub in $(printf '%s\n' "$main_help" | sed -n '/^Subcommands:/,/^$/p' | sed '1d;/^$/d' | awk '{print $1}'); do
    printf '.SS %s\n.nf\n' "$sub"
    run "$sub" --help | body | esc
    printf '.fi\n'
  done
  printf '.SH EXIT STATUS\n.nf\n'
  printf '%s\n' "$main_help" | sed -n '/^Exit codes:/,$p' | sed '1d' | esc
  printf '.fi\n'
  cat <<'ROFF'
.SH FILES
.TP
.I ./config.ini
The settings of the update (board, firmware version and power to install, saved options), read
from the working directory, or from the file that \fB\-\-config\fR names.
.TP
.I ./Logs/log\-Y\-M\-D.log
The daily log, written only when the folder \fILogs\fR exists in the working directory.
.TP
.I /usr/share/velkor/config.ini
The sample settings that match the firmware carried inside the program.
.TP
.I /usr/lib/udev/rules.d/70\-velkor\-dock.rules
Gives the user at the machine access to the dock's HID node.
.SH SEE ALSO
\fBvelkor\-updater\-launch\fR (starts the window in a per-user folder),
\fBvelkor\-dock\-sim\fR (a simulated dock),
and the user guide \fI/usr/share/doc/velkor\-updater/USER_GUIDE.md\fR.
ROFF
} >"$tmp"
mv "$tmp" "$out"
