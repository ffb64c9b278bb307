#!/usr/bin/env bash
# The Windows x86-64 DLL: cross-build with mingw-w64, run the whole suite
# under Wine (one Wine process per test executable), then check the DLL's
# export and import tables and report its size.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/windows

t0=$(date +%s)
# Warnings are errors here (FF_WERROR), as in the Linux stage.
cmake --preset windows -DFF_WERROR=ON >/dev/null
cmake --build --preset windows
t1=$(date +%s)

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
source scripts/ci/wine-env.sh
t2=$(date +%s)

# Each executable normally takes seconds under Wine; a hang must not eat
# the whole CI budget.
ctest --preset windows -j "$(nproc)" --timeout 180
t3=$(date +%s)

# The export/import check ran among the tests; show its verdict and the
# import table it read.
dll=$build/bin/fieldsfilter.dll
ctest --test-dir "$build" -R '^exports' -V | grep -E '^[0-9]+: -- '
"$(cache FF_MINGW_OBJDUMP)" -p "$dll" | grep 'DLL Name:'
stripped=$build/fieldsfilter.stripped.dll
"$(cache CMAKE_STRIP)" -o "$stripped" "$dll"
echo "fieldsfilter.dll: $(stat -c %s "$dll") bytes with debug info, $(stat -c %s "$stripped") stripped;" \
  "hostutil.dll: $(stat -c %s "$build/bin/hostutil.dll") bytes"
echo "windows stage: configure+build $((t1 - t0))s, wine prefix $((t2 - t1))s, tests $((t3 - t2))s"
