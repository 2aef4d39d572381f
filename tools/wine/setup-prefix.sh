#!/usr/bin/env bash
# Makes the Wine prefix of the Windows tests (build/wine) once: wineboot, the fonts Debian's
# Wine does not find on its own (without them "MS Shell Dlg" falls back to another face and the
# dialogs lay out wrong), a virtual desktop (without a window manager every window hide costs
# 2 s) and no crash dialog (it would hang an unattended run). Needs DISPLAY.
set -euo pipefail
source "$(dirname "$0")/env.sh"

stamp=$WINEPREFIX/.zel-prefix-ready
[ -f "$stamp" ] && exit 0

mkdir -p "$WINEPREFIX"
wineboot -i >/dev/null 2>&1
wineserver -w

cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"

settings=$(mktemp --suffix=.reg)
trap 'rm -f "$settings"' EXIT
cat >"$settings" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"="Default"

[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]
"Default"="1024x768"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000
REG
wine regedit /S "$(winepath -w "$settings")" >/dev/null 2>&1
# Registry changes take effect with the next wineserver.
wineserver -k || true
wineserver -w
touch "$stamp"
