#!/usr/bin/env bash
# The benchmark builds and runs: one short pass on small corpora (which
# also checks that every contender delivered the content), one callgrind
# pass over every corpus, the clock script on its figures (Linux and the
# Windows build under Wine, one short timing pass), the Windows build
# beside the Linux one (same trace digests), bench/builds.sh on both
# platforms, the end-to-end script on small files and the across-cores
# script on a few files. Proves it works; the timings are not looked at.
set -euo pipefail
cmake --preset bench -DFF_BUILD_TESTS=OFF -DFF_BUILD_TOOLS=ON >/dev/null
cmake --build --preset bench --target fields_bench fieldsdump fwrite_lines copy_files
build/bench/bin/fields_bench --corpus_mb=0.25 --benchmark_min_time=0.01
cg="$(mktemp)"
trap 'rm -f "$cg"' EXIT
BUILD_DIR=build/bench bash bench/callgrind.sh 0.1 | tee "$cg"
CALLGRIND_TABLE="$cg" ROUNDS=2 MIN_TIME=0.01 CORE=none bash bench/clock.sh 0.25
ROUNDS=1 BENCH_ARGS="--benchmark_repetitions=1 --benchmark_min_time=0.01" bash bench/windows.sh 0.25
# The builds side by side (here the current build against itself), both
# platforms; on core 0, the cores above being kept for timing.
ROUNDS=1 REPS=1 MIN_TIME=0.01 MB=0.25 CORE=0 bash bench/builds.sh build/bench/bin build/bench/bin
WINDOWS=1 ROUNDS=1 REPS=1 MIN_TIME=0.01 MB=0.25 CORE=0 bash bench/builds.sh build/bench-windows/bin
BIG_MB=1 CAT_MB=1 FILES=100 RUNS=1 bash bench/end_to_end.sh
LARGE=4 LARGE_MB=0.5 SMALL=200 RUNS=1 JOBS="1 2" bash bench/jobs.sh
