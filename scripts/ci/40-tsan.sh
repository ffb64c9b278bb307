#!/usr/bin/env bash
# The thread test under ThreadSanitizer (clang): only that test, to keep
# the stage short.
set -euo pipefail
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
cmake --preset tsan -DFF_BUILD_TOOLS=OFF >/dev/null
cmake --build --preset tsan --target ff_thread_tests
ctest --preset tsan -R '^threads$'
