#!/usr/bin/env bash
# Line and branch coverage of src/ (gcc, gcov, gcovr) from the test suite
# plus the fuzz corpora replayed through the fuzz targets. Not a CI stage.
# Reports: build/coverage/coverage.txt (per file) and coverage.html.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v gcovr >/dev/null || { echo "gcovr is needed: apt-get install gcovr" >&2; exit 1; }
cmake --preset coverage -DFF_BUILD_FUZZ=ON -DFF_BUILD_TOOLS=OFF >/dev/null
cmake --build --preset coverage
find build/coverage -name '*.gcda' -delete
ctest --preset coverage
build/coverage/bin/fuzz_reader fuzz/corpus/fuzz_reader
build/coverage/bin/fuzz_calls fuzz/corpus/fuzz_calls
# The stand-ins of the host (hostutil) and the platform heaps are not the
# filter's code; the test doubles live outside src/.
opts=(--root . --filter 'src/' --exclude 'src/platform/' --exclude-unreachable-branches
      --exclude-throw-branches build/coverage)
gcovr "${opts[@]}" --txt build/coverage/coverage-lines.txt
gcovr "${opts[@]}" --branches --txt build/coverage/coverage.txt
gcovr "${opts[@]}" --html-details build/coverage/coverage.html >/dev/null
cat build/coverage/coverage-lines.txt build/coverage/coverage.txt
