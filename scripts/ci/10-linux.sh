#!/usr/bin/env bash
# The Linux library: build with gcc and run the whole suite.
set -euo pipefail
cmake --preset linux >/dev/null
cmake --build --preset linux
ctest --preset linux
