#!/usr/bin/env bash
# The Linux library: build with gcc and run the whole suite.
set -euo pipefail
# CI builds with warnings as errors (FF_WERROR); a user's build does not.
cmake --preset linux -DFF_WERROR=ON >/dev/null
cmake --build --preset linux
ctest --preset linux
