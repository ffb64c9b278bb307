#!/usr/bin/env bash
# The unit (golden cases included), internal and tool suites, and every
# fuzz corpus input, against the Release build under valgrind memcheck:
# it sees reads of uninitialised memory, which AddressSanitizer does not.
# Any memcheck error or definite leak fails the stage. The thread test is
# left to the ThreadSanitizer stage.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/release
cmake --preset release -DFF_BUILD_FUZZ=ON >/dev/null
cmake --build --preset release --target ff_unit_tests ff_internal_tests ff_tool_tests fuzz_reader fuzz_calls

# Valgrind runs one thread at a time; --fair-sched hands the turn round in
# order, so that a test whose threads spin on each other (the tool's
# gate, its --jobs workers) does not starve a thread for minutes.
memcheck=(valgrind -q --fair-sched=yes --error-exitcode=97 --leak-check=full --errors-for-leak-kinds=definite
          --show-leak-kinds=definite)
runs=(
  "$build/bin/ff_unit_tests"
  "$build/bin/ff_internal_tests"
  "$build/bin/ff_tool_tests"
  "$build/bin/fuzz_reader fuzz/corpus/fuzz_reader"
  "$build/bin/fuzz_calls fuzz/corpus/fuzz_calls"
)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
failed=0
for run in "${runs[@]}"; do
  start=$(date +%s)
  # shellcheck disable=SC2086 # each run is a command and its arguments
  if timeout 120 "${memcheck[@]}" $run >"$log" 2>&1; then
    echo "memcheck clean: $run ($(( $(date +%s) - start ))s)"
  else
    rc=$?
    # Again with the origins of uninitialised values (several times slower).
    # shellcheck disable=SC2086
    timeout 600 "${memcheck[@]}" --track-origins=yes $run >"$log" 2>&1 || true
    tail -n 80 "$log"
    echo "memcheck: $run failed (status $rc; 97 is a memcheck error or a definite leak)" >&2
    failed=1
  fi
done
exit $failed
