#!/bin/sh
# Runs inside the Wine guest's root while make-root.sh builds it: makes the Wine prefix
# /zel/prefix with the root's own Wine. No display, so wineboot only lays the prefix out; winebus
# gets its udev bus (with its SDL bus on, the default, it never starts the udev one), no crash
# dialog (it would hang an unattended run) and a virtual desktop (without a window manager,
# hiding a window costs 2 s).
# wineboot now and then ends without having laid the prefix out, saying nothing unless asked
# (seen in full test runs, not reproduced by hand); so it is tried again on a new prefix, and
# what it printed is shown when it fails.
set -eu
export WINEPREFIX=/zel/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
log=/tmp/wineboot.log

laid_out() {
  [ -f "$WINEPREFIX/system.reg" ] && [ -f "$WINEPREFIX/drive_c/windows/system32/reg.exe" ]
}

mkdir -p /zel
attempt=1
while :; do
  rm -rf "$WINEPREFIX"
  wineboot -i >"$log" 2>&1 || true
  wineserver -w
  laid_out && break
  echo "wineboot (attempt $attempt) left no prefix; it printed:" >&2
  sed 's/^/  /' "$log" >&2
  [ "$attempt" -lt 3 ] || exit 1
  attempt=$((attempt + 1))
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
done
rm -f "$log"

cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
wine reg add 'HKLM\System\CurrentControlSet\Services\winebus' /v 'Enable SDL' /t REG_DWORD /d 0 /f
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /t REG_SZ /d Default /f
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /t REG_SZ /d 1024x768 /f
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f
# Registry changes reach the files when the wineserver ends.
wineserver -k || true
wineserver -w
grep -q '"Enable SDL"=dword:00000000' "$WINEPREFIX/system.reg"
