#!/usr/bin/env bash
# Peak resident memory of the reference host reading a 1 KB fields file and
# a 1 GB one: the filter reads in fixed chunks, so the two must differ by
# less than 1 MB. The files are generated into a temporary directory (and
# removed afterwards), never stored.
#
#   bash bench/memory.sh [BUILD_DIR]       (default build/bench)
# Environment: FIELDSDUMP (the host binary), FIELDSDUMP_ARGS (its options
# before the file name), BIG_MB (size of the large file, default 1024).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/bench}"
if [[ ! -x "$build/bin/fields_bench" ]]; then
  cmake --preset bench -B "$build" >/dev/null
  cmake --build "$build" >/dev/null
fi
dump="${FIELDSDUMP:-$build/bin/fieldsdump}"
[[ -x "$dump" ]] || { echo "no reference host at $dump" >&2; exit 2; }
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (package time)" >&2; exit 2; }
read -r -a args <<<"${FIELDSDUMP_ARGS:-}"
big_mb="${BIG_MB:-1024}"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
# The small file: the corpus' first whole lines up to about 1 KB, closed.
"$build/bin/fields_bench" --emit=mail --corpus_mb=0.001 | head -c 960 | sed '$d' >"$tmp/small.xml"
printf '</message>\n</messages>\n' >>"$tmp/small.xml"
"$build/bin/fields_bench" --emit=mail --corpus_mb="$big_mb" >"$tmp/big.xml"

peak_kb() {  # peak resident set of one run of "$@", in KB; the output is dropped
  /usr/bin/time -f '%M' -o "$tmp/rss" "$@" >/dev/null
  cat "$tmp/rss"
}

small_bytes=$(stat -c %s "$tmp/small.xml")
big_bytes=$(stat -c %s "$tmp/big.xml")
status=0
printf '| host | %d bytes: peak RSS (KB) | %d bytes: peak RSS (KB) | difference (KB) | seconds |\n' \
  "$small_bytes" "$big_bytes"
printf '|---|---|---|---|---|\n'
measure() {  # label, command...; the file name is appended
  local label="$1"; shift
  local start small big
  start=$(date +%s)
  small=$(peak_kb "$@" "$tmp/small.xml")
  big=$(peak_kb "$@" "$tmp/big.xml")
  printf '| %s | %d | %d | %d | %d |\n' "$label" "$small" "$big" $((big - small)) $(( $(date +%s) - start ))
  (( big - small < 1024 )) || status=1
}
# The reference host, and the filter alone behind a host that keeps nothing.
measure fieldsdump "$dump" "${args[@]}"
measure "fields_bench --read" "$build/bin/fields_bench" --read
(( status == 0 )) && echo "ok: less than 1 MB apart" || echo "FAIL: memory grows with the input" >&2
exit $status
