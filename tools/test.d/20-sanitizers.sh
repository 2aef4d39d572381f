#!/usr/bin/env bash
# The core's tests once more under AddressSanitizer and UndefinedBehaviorSanitizer: nothing the
# programmer sends may make the utility read or write outside a buffer.
set -euo pipefail
cd "$(dirname "$0")/../.."
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B build/sanitizers -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEL_BUILD_QT=OFF -DZEL_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build build/sanitizers -j"$(nproc)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/sanitizers -j"$(nproc)" --output-on-failure -L core
