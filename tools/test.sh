#!/usr/bin/env bash
# The whole test run: installs what it needs, then runs every stage of tools/test.d in order
# (native build and tests, the sanitizer build, the Windows build under Wine, the kernel
# end-to-end test, the Windows program in a Wine guest, the Debian package, the Windows
# installer). A failed stage fails the run; the others still run.
set -uo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh || exit 1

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
[ $failed -eq 0 ]
