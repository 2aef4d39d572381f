#!/usr/bin/env bash
# The whole test run: installs what it needs, then runs every stage of tools/test.d in order
# (native build and tests, the sanitizer build, the Windows build under Wine, the kernel
# end-to-end test, the Windows program in a Wine guest, the Debian package, the Windows
# installer). A failed stage fails the run; the others still run.
set -uo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh || exit 1

# The stages compile the tree several ways (native, sanitizers, fuzzers, MinGW-w64, the guests'
# static programs, the package);
# ccache keeps what they compiled in the test cache, so a run once the cache is made compiles
# only what changed. The base directory and no hashed working directory let clones in other
# folders share it (their debug information then names the folder that filled the cache).
# Only build folders made anew take the launcher: an existing one keeps what it was made with.
if command -v ccache >/dev/null; then
  export CCACHE_DIR="$(tools/cache-dir.sh)/ccache" CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
  export CCACHE_MAXSIZE=6G
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  ccache --zero-stats >/dev/null  # the figures printed at the end are this run's
fi

passed=0
failed=0
failures=()
for stage in tools/test.d/*.sh; do
  name=$(basename "$stage" .sh)
  echo
  echo "=== stage $name"
  start=$SECONDS
  if bash "$stage"; then
    passed=$((passed + 1))
    echo "=== stage $name passed in $((SECONDS - start)) s"
  else
    failed=$((failed + 1))
    failures+=("$name")
    echo "=== stage $name FAILED in $((SECONDS - start)) s"
  fi
done

echo
[ $failed -eq 0 ] || echo "failed stages: ${failures[*]}"
echo "stages: $passed passed, $failed failed"
[ -z "${CCACHE_DIR:-}" ] || ccache --show-stats 2>/dev/null | grep -E '^ *(Hits|Misses):|Cache size' | awk '!seen[$1]++' || true
[ $failed -eq 0 ]
