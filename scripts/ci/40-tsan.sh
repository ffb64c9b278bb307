#!/usr/bin/env bash
# Under ThreadSanitizer (clang): the library's thread test, and the tool's
# tests, whose --jobs workers hand finished jobs to the reporting thread
# without a lock and name their outputs side by side.
set -euo pipefail
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
cmake --preset tsan >/dev/null
cmake --build --preset tsan --target ff_thread_tests ff_tool_tests fieldsdump
ctest --preset tsan -R '^(threads|tool)$'
