#!/usr/bin/env bash
# Runs ZelUpdateTerminalDemo --auto with its output through a pipe (plain mode) and no input,
# in real time; passes when the run reaches "Update Complete", closes its window with OK and
# the process exits 0.
set -uo pipefail
demo="$1"
output=$("$demo" --auto </dev/null | cat)
status=$?
printf '%s\n' "$output" | grep -v 'status: \(Retrieving\|Updating Contents - Sending\)'
[ "$status" -eq 0 ] || { echo "FAIL: exit status $status"; exit 1; }
grep -q '  status: Update Complete$' <<<"$output" || { echo "FAIL: no \"Update Complete\""; exit 1; }
grep -q '  window closed: QUORVA Field Programmer (OK)$' <<<"$output" || { echo "FAIL: the window did not close with OK"; exit 1; }
echo "PASS"
