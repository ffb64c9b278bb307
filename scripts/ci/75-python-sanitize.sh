#!/usr/bin/env bash
# The Python package's tests under AddressSanitizer and
# UndefinedBehaviorSanitizer: the filter library and the extension are
# built instrumented with gcc, installed into a fresh virtual environment
# of Debian's Python, and the tests run with the sanitizer runtimes
# preloaded into the interpreter (and so into every process it starts).
# Any report aborts the process, which fails the run. Leak checking is
# off: the interpreter keeps its own memory until exit by design; the
# library's leaks are the sanitizer and memcheck stages' to find.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/python-sanitize
# Line tables only (-g1): enough for the reports, and the extension
# builds faster than with full debug information.
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g1 -O1"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=gcc \
  -DCMAKE_CXX_COMPILER=g++ -DFF_SANITIZE="address;undefined" -DFF_BUILD_TESTS=OFF -DFF_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" --target fieldsfilter fieldsdump

venv=$build/venv
rm -rf "$venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
FIELDSFILTER_JOBS=$(nproc) CC=gcc CXX=g++ CFLAGS="$flags" LDFLAGS="-fsanitize=address,undefined" \
  FIELDSFILTER_LIBRARY="$PWD/$build/bin/libfieldsfilter.so" \
  "$venv/bin/python" -m pip install -q --no-build-isolation --no-index --no-deps ./python

# Found without importing it: the extension loads only under the runtime.
package=$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')/fieldsfilter
native=$(ls "$package"/_native*.so)
for binary in "$native" "$package/libfieldsfilter.so"; do
  symbols=$(nm -D "$binary")
  [[ $symbols == *__asan_report* ]] || { echo "$binary is not instrumented" >&2; exit 1; }
done

runtime="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
# Reports go to files: a worker process that dies of one may be restarted
# and the test still pass, so any file at all fails the stage.
reports=$PWD/$build/reports
rm -rf "$reports" && mkdir -p "$reports"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:halt_on_error=1:strict_string_checks=1:log_path=$reports/asan
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan
found_reports() {
  if compgen -G "$reports/*" >/dev/null; then
    for f in "$reports"/*; do echo "--- $f"; head -n 40 "$f"; done
    echo "the sanitizers reported (above)" >&2
    return 0
  fi
  return 1
}

# The preloaded runtime reports a fault outside the extension too; a run
# that did not would prove nothing.
if LD_PRELOAD=$runtime "$venv/bin/python" -c '
import ctypes
libc = ctypes.CDLL(None)
libc.malloc.restype = ctypes.c_void_p
block = libc.malloc(8)
ctypes.memset(block, 0, 16)' 2>/dev/null; then
  echo "the preloaded sanitizer saw no overflow" >&2; exit 1
fi
grep -q 'heap-buffer-overflow' "$reports"/asan.* || { echo "no report of the canary's overflow" >&2; exit 1; }
rm -f "$reports"/*

# Left out: the test that the resident memory stays flat while events
# stream; AddressSanitizer keeps freed blocks in quarantine, so the
# figure means nothing here (the plain Python stage runs it).
status=0
LD_PRELOAD=$runtime FIELDSDUMP="$PWD/$build/bin/fieldsdump" \
  "$venv/bin/python" -m pytest -q -p no:cacheprovider -n 4 python/tests \
  -k "not test_a_large_file_streams_in_flat_memory" || status=$?
if found_reports; then exit 1; fi
exit "$status"
