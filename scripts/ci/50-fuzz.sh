#!/usr/bin/env bash
# Each fuzz target from its corpus: the filter's two for 60 seconds
# (FF_FUZZ_SECONDS), the C++ API's and the output writers' for 30 (or
# FF_FUZZ_SECONDS when less); FF_FUZZ_SECONDS_<TARGET> sets one target's.
# The corpus is copied to a temporary directory, so the run does not grow
# the repository; a finding (crash, leak, failed check) fails the stage
# and its input is kept in build/fuzz/findings/.
set -euo pipefail
seconds=${FF_FUZZ_SECONDS:-60}
: "${FF_FUZZ_SECONDS_FUZZ_API:=$(( seconds < 30 ? seconds : 30 ))}"
: "${FF_FUZZ_SECONDS_FUZZ_WRITERS:=$(( seconds < 30 ? seconds : 30 ))}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
findings=build/fuzz/findings
mkdir -p "$findings"
for target in fuzz_reader fuzz_calls fuzz_api fuzz_writers; do
  own=FF_FUZZ_SECONDS_${target^^}
  time=${!own:-$seconds}
  cp -r "fuzz/corpus/$target" "$work/$target"
  echo "--- $target, ${time}s"
  if ! ASAN_OPTIONS=detect_leaks=1 build/fuzz/bin/$target -max_total_time="$time" -dict=fuzz/fields.dict \
       -artifact_prefix="$findings/$target-" -print_final_stats=1 "$work/$target" >"$work/$target.log" 2>&1; then
    tail -n 60 "$work/$target.log"
    echo "$target: finding, input kept in $findings" >&2
    exit 1
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$work/$target.log" || true
done
