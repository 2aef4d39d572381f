#!/usr/bin/env bash
# The libFuzzer targets, built with clang, AddressSanitizer and UndefinedBehaviorSanitizer in
# their own build dir, each run for about a minute from the seed corpus in the tree: the two
# hidraw parsers side by side, then the whole run of the utility. Any finding (a sanitizer
# report, a broken invariant, a time-out, a leak) fails the stage; the input that caused it is
# kept in build/fuzz/findings. See docs/fuzzing.md.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${ZEL_FUZZ_SECONDS:-60}
build=build/fuzz
CXX=clang++ cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_BUILD_FUZZ=ON \
  -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_QT=OFF -DZEL_BUILD_BENCH=OFF >/dev/null
cmake --build $build -j"$(nproc)" --target whole_run_fuzzer descriptor_fuzzer uevent_fuzzer

corpus=pc_apps/ZelUpdate/fuzz/corpus
bin=$build/pc_apps/ZelUpdate/fuzz
rm -rf $build/work $build/findings
mkdir -p $build/findings

# fuzz TARGET CORPUS MAX_LEN: runs one target on a scratch copy of its seed corpus.
fuzz() {
  local target=$1 seeds=$2 maxlen=$3
  mkdir -p $build/work/$target
  cp $corpus/$seeds/* $build/work/$target/
  "$bin/$target" -max_total_time="$seconds" -max_len="$maxlen" -timeout=30 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix=$build/findings/$target- $build/work/$target \
    >$build/$target.log 2>&1
}

status=0
report() {
  local target=$1 rc=$2
  grep -E '^stat::number_of_executed_units|^Done' $build/$target.log | sed "s/^/$target: /" || true
  if [ "$rc" -ne 0 ]; then
    echo "$target: FINDING (exit $rc), log $build/$target.log, input in $build/findings"
    tail -n 60 $build/$target.log
    status=1
  fi
}

fuzz descriptor_fuzzer descriptor 4096 & descriptor=$!
fuzz uevent_fuzzer uevent 4096 & uevent=$!
rc=0; wait $descriptor || rc=$?; report descriptor_fuzzer $rc
rc=0; wait $uevent || rc=$?; report uevent_fuzzer $rc
rc=0; fuzz whole_run_fuzzer whole_run 1024 || rc=$?; report whole_run_fuzzer $rc
exit $status
