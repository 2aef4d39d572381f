#!/usr/bin/env bash
# The demo: ZelUpdate against an emulated QUORVA Field Programmer, in real time, in a Qt window
# when a display is there ($DISPLAY or $WAYLAND_DISPLAY), else in this terminal. Installs only
# what this build needs (tools/deps/core.apt, and qt.apt with a display; not the tests' packages),
# builds (build/demo, Release, no tests) and runs ZelUpdateDemo or ZelUpdateTerminalDemo with the
# arguments given to this script (both take the same ones; see --help).
#   tools/demo.sh                 an update is needed: press u
#   tools/demo.sh --auto          hands off
#   tools/demo.sh --fault=unplug  the programmer is pulled out during the update
set -euo pipefail
cd "$(dirname "$0")/.."

# With a display the demo opens in a Qt window (ZelUpdateDemo takes the same options); without
# one, or when the Qt window cannot be built, it runs in this terminal.
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  tools/install-deps.sh core qt
  cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCH=OFF \
    -DZEL_BUILD_QT=ON >/dev/null
  if cmake --build build/demo --target ZelUpdateDemo -j"$(nproc)"; then
    exec build/demo/pc_apps/ZelUpdate/platform/qt/ZelUpdateDemo "$@"
  fi
  echo "demo.sh: the Qt window could not be built; running the demo in this terminal" >&2
else
  tools/install-deps.sh core
fi

cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCH=OFF \
  -DZEL_BUILD_QT=OFF >/dev/null
cmake --build build/demo --target ZelUpdateTerminalDemo -j"$(nproc)"
exec build/demo/pc_apps/ZelUpdate/platform/terminal/ZelUpdateTerminalDemo "$@"
