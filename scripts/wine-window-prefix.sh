#!/usr/bin/env bash
# Makes a Wine prefix anew in which Windows programs show their windows on the X display in
# $DISPLAY (Wine's X11 driver), as a Traditional Chinese system (code page 950):
#   scripts/wine-window-prefix.sh PREFIX
# For the window's test and screenshots; the build's own prefix (wine-run.sh) stays headless.
# Every wine call here runs in the same locale as the programs later: Wine rewrites its font
# links whenever it sees another one.
set -euo pipefail
prefix=$1
[ -n "${DISPLAY:-}" ] || { echo "wine-window-prefix: DISPLAY is not set" >&2; exit 1; }
cjk=/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc
[ -f "$cjk" ] || { echo "wine-window-prefix: $cjk is missing (scripts/install-deps.sh installs fonts-wqy-zenhei)" >&2; exit 1; }

# No Mono or Gecko, and no menu entries in the user's own desktop for what gets installed.
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
w() { LC_ALL=zh_TW.UTF-8 wine "$@"; }
rm -rf "$prefix"
mkdir -p "$prefix"
w wineboot -u >/dev/null 2>&1
wineserver -w

# Wine looks for its own fonts (Tahoma, and Marlett for the caption buttons) only in the
# prefix's Fonts folder here; the CJK font goes beside them. Wine's Tahoma Bold is left out: it
# draws exactly like the regular face (the same pixels, measured), while without it Wine makes
# the bold weight from the regular face and the window's bold values show as bold.
fonts="$prefix/drive_c/windows/Fonts"
mkdir -p "$fonts"
for f in /usr/share/wine/fonts/*; do
  if [ -e "$f" ] && [ "$(basename "$f")" != tahomabd.ttf ]; then ln -sf "$f" "$fonts/"; fi
done
ln -sf "$cjk" "$fonts/wqy-zenhei.ttc"

# Chinese text in the faces a Windows window asks for comes from WenQuanYi Zen Hei.
link='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink'
for face in "Tahoma" "Open Sans" "MS Shell Dlg" "MS Shell Dlg 2" "Segoe UI"; do
  w reg add "$link" /v "$face" /t REG_MULTI_SZ /d "wqy-zenhei.ttc,WenQuanYi Zen Hei" /f >/dev/null
done
# Xvfb has no window manager: Wine draws the frames and captions itself.
w reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null
wineserver -w
