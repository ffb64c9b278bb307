#!/usr/bin/env bash
# The benchmark builds and runs: one short pass on small corpora (which
# also checks that every contender delivered the content) and one
# callgrind pass. Proves it works; the timings are not looked at.
set -euo pipefail
cmake --preset bench -DFF_BUILD_TESTS=OFF -DFF_BUILD_TOOLS=OFF >/dev/null
cmake --build --preset bench --target fields_bench
build/bench/bin/fields_bench --corpus_mb=0.25 --benchmark_min_time=0.01
BUILD_DIR=build/bench bash bench/callgrind.sh 0.1
