#!/usr/bin/env bash
# The benchmark: builds zel_bench (build/bench, Release) and runs it with the arguments given
# (--cycles=N real-time cycles, default 5; --virtual-cycles=N, default 50). It prints the table
# of docs/benchmark.md. Run it on a machine that is otherwise idle.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh core
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_QT=OFF >/dev/null
cmake --build build/bench --target zel_bench -j"$(nproc)"
exec build/bench/pc_apps/ZelUpdate/bench/zel_bench "$@"
