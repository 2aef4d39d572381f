#!/usr/bin/env bash
# Screenshots of the Windows program under Wine: runs the end-to-end driver (win32_e2e_tests.exe
# from the cross build) with ZEL_SCREENSHOT_DIR set; at each "ZEL-SHOT name x y w h" it prints,
# the window is cut out of the X display with ImageMagick's import into <out>/name.png.
#   tools/wine/screenshots.sh [output directory]   (default: docs/screenshots)
# Needs the cross build in build/win (tools/test.d/30-windows.sh makes it), Xvfb and ImageMagick.
# When DISPLAY is already a Wine session of session.sh, it is used; otherwise one is started.
set -euo pipefail
source "$(dirname "$0")/session.sh"

out=$(realpath -m "${1:-$ZEL_ROOT/docs/screenshots}")
bin=$ZEL_ROOT/build/win/bin
[ -x "$bin/win32_e2e_tests.exe" ] || { echo "no $bin/win32_e2e_tests.exe: build build/win first" >&2; exit 1; }

if [ -z "${ZEL_WINE_SESSION:-}" ]; then
  trap zel_wine_session_stop EXIT
  zel_wine_session_start
fi

work=$(mktemp -d)
mkdir -p "$out"
status=0
ZEL_SCREENSHOT_DIR=$(winepath -w "$work") wine "$bin/win32_e2e_tests.exe" 2>/dev/null | while read -r line; do
  line=${line%$'\r'}
  case $line in
    "ZEL-SHOT "*)
      read -r _ name x y w h <<<"$line"
      import -window root -crop "${w}x${h}+${x}+${y}" +repage "$work/$name.tmp.png"
      cp "$work/$name.tmp.png" "$out/$name.png"
      mv "$work/$name.tmp.png" "$work/$name.png"  # tells the driver to go on
      echo "screenshot $out/$name.png (${w}x${h})"
      ;;
    *) echo "$line" ;;
  esac
done || status=$?
rm -rf "$work"
exit $status
