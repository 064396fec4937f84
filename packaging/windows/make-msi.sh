#!/usr/bin/env bash
# Makes the Windows Installer package from the installer's staged files:
#   make-msi.sh STAGE_DIR VERSION OUT.msi
# VERSION is major.minor.patch (Windows Installer compares the first three fields).
set -euo pipefail
stage=$(cd "$1" && pwd)
version=$2
out=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
here=$(cd "$(dirname "$0")" && pwd)

# wixl takes the files' sources relative to the folder it runs in.
(cd "$stage" && wixl -a x64 -D Version="$version" -D Stage=. -o "$out" "$here/velkor-updater.wxs")
# config.ini: 0x100 64-bit, 0x10 Permanent, 0x80 NeverOverwrite (wixl writes only the first).
msibuild "$out" -q "UPDATE \`Component\` SET \`Attributes\` = 400 WHERE \`Component\` = 'Settings'"
# Before anything is installed or removed, window-check.exe (type 2: an EXE from the Binary
# table, its exit code checked) with the UILevel as its argument. Not in the removal of the
# older version that an upgrade runs: the upgrade has asked already.
msibuild "$out" -q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) \
VALUES ('WindowCheck', 2, 'WindowCheck', '[UILevel]')"
msibuild "$out" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) \
VALUES ('WindowCheck', 'NOT UPGRADINGPRODUCTCODE', 1399)"
attributes=$(msiinfo export "$out" Component | awk -F '\t' '$1 == "Settings" { print $4 }')
[ "$attributes" = 400 ] || { echo "config.ini's component has attributes '$attributes'" >&2; exit 1; }
