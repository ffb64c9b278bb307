#!/usr/bin/env bash
# The whole suite under AddressSanitizer, UndefinedBehaviorSanitizer and
# LeakSanitizer (clang), the tool and the installed package's hosts
# included, with the fuzz corpora replayed once. Any finding fails the
# stage.
set -euo pipefail
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake --preset sanitize -DFF_BUILD_TOOLS=ON -DFF_BUILD_FUZZ=ON >/dev/null
cmake --build --preset sanitize
ctest --preset sanitize
