#!/usr/bin/env bash
# Regenerates the pictures of the Qt window (docs/screenshots/linux-*.png, shown in docs/qt.md):
# builds qt_screenshots (build/qt), starts a virtual X display (Xvfb) with the openbox window
# manager for the title bars, runs the utility there against an emulated programmer with a
# scripted user, and grabs the screen at the moments worth showing. Not run by CI.
# Needs xvfb and openbox (installed here when missing).
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh core tests qt   # qt_screenshots is one of the Qt window's tests
missing=()
command -v Xvfb >/dev/null || missing+=(xvfb)
command -v openbox >/dev/null || missing+=(openbox)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq  # a new machine may have no package lists yet
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cmake -S . -B build/qt -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/qt --target qt_screenshots -j2

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x640x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
wm=""
cleanup() {
  [ -z "$wm" ] || kill "$wm" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done

export DISPLAY=$display QT_QPA_PLATFORM=xcb
openbox >/dev/null 2>&1 &
wm=$!
sleep 1
build/qt/pc_apps/ZelUpdate/tests/qt/qt_screenshots docs/screenshots
