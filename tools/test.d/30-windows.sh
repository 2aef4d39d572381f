#!/usr/bin/env bash
# The Windows program: cross-built with MinGW-w64 into build/win and run under Wine on a private
# X display: the core's test suites (label core), the Windows backends, resources and the two
# programs driven from outside (label win32), the command line's own suites (label cli) and the
# station page's server over loopback (label serve) and the station's metrics (label rooms).
set -euo pipefail
cd "$(dirname "$0")/../.."
# The toolchain is read only when the build directory is made.
toolchain=()
[ -f build/win/CMakeCache.txt ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
cmake -S . -B build/win -G Ninja "${toolchain[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/win -j2

source tools/wine/session.sh
trap zel_wine_session_stop EXIT
zel_wine_session_start
ctest --test-dir build/win --output-on-failure -L 'core|win32|cli|serve|rooms'
