#!/usr/bin/env bash
# The reference host end to end against what it cannot beat, each pair on
# the same file in the same run, output to /dev/null:
#   - fieldsdump -f text, -f json and -f events against the filter alone
#     (fields_bench --read: a host that keeps nothing), on one large file
#     (the mail corpus, as bench/memory.sh makes it) and on a file of
#     messages of every corpus concatenated;
#   - fieldsdump -f events on the concatenated file against writing its
#     output again with one fwrite per line (fwrite_lines);
#   - 20,000 messages of about 2 KB in a folder, fieldsdump -o DIR --jobs 1,
#     against copying the files with a read/write loop (copy_files), the
#     same copy through unnamed files linked when complete (how the tool
#     writes a new output on Linux) and through a temporary renamed over
#     each output (how it replaces one): what the tool's outputs-only-whole
#     guarantee costs; and creating as many empty files (what file
#     creation costs); then again replacing the outputs of a first run.
# Each pair runs RUNS times, A and B in turn; the table gives the median
# wall time of each and the median of the pairs' ratios. The files are
# generated into a temporary directory and removed afterwards.
#
#   bash bench/end_to_end.sh [BUILD_DIR]          (default build/bench)
# Environment: BIG_MB (default 1024), CAT_MB (default 48), FILES (default
# 20000), RUNS (default 3), FIELDSDUMP (the host binary), TMPDIR;
# KEEP_FILES=DIR makes the files in DIR (empty or new) and leaves them
# there, for timing them again with other tools.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/bench}"
# Built unless all four are there; the tool also in a bench build that
# was configured without the tools.
if [[ -z "${FIELDSDUMP:-}" && ! -x "$build/bin/fieldsdump" ]] ||
   [[ ! -x "$build/bin/fields_bench" || ! -x "$build/bin/fwrite_lines" || ! -x "$build/bin/copy_files" ]]; then
  cmake --preset bench -B "$build" -DFF_BUILD_TOOLS=ON >/dev/null
  cmake --build "$build" --target fields_bench fieldsdump fwrite_lines copy_files >/dev/null
fi
bin="$build/bin"
dump="${FIELDSDUMP:-$bin/fieldsdump}"
[[ -x "$dump" ]] || { echo "no reference host at $dump" >&2; exit 2; }
big_mb="${BIG_MB:-1024}"
cat_mb="${CAT_MB:-48}"
files="${FILES:-20000}"
runs="${RUNS:-3}"

if [[ -n "${KEEP_FILES:-}" ]]; then
  tmp="$KEEP_FILES"
  mkdir -p "$tmp"
  rm -rf "$tmp/small" "$tmp/empty" "$tmp/out"
else
  tmp="$(mktemp -d)"
  trap 'rm -rf "$tmp"' EXIT
fi
shapes=($("$bin/fields_bench" --list | cut -f1))
source bench/small_files.sh

# The large file; the concatenated one: an equal share of each corpus'
# messages, without their root element, one after the other.
"$bin/fields_bench" --emit=mail --corpus_mb="$big_mb" >"$tmp/big.fields"
share=$(awk -v m="$cat_mb" -v n="${#shapes[@]}" 'BEGIN { print m / n }')
for s in "${shapes[@]}"; do
  messages_of "$bin" "$s" "$share"
done >"$tmp/cat.fields"
"$dump" -f events "$tmp/cat.fields" >"$tmp/cat.events"

# The small files: messages taken in turn from every corpus, each cut
# after its last whole line within 2 KB and closed.
mkdir "$tmp/empty" "$tmp/out"
small_files "$bin" "$tmp/small" "$files"
made=$(find "$tmp/small" -name '*.fields' | wc -l)
for ((i = 0; i < made; i++)); do : >"$tmp/empty/e-$(printf %06d "$i").fields"; done

now() { date +%s%N; }
# pair LABEL GOAL PREP A B: RUNS turns of A then B (each after PREP, which
# is not timed); prints medians and the median of the ratios A/B.
pair() {
  local label="$1" goal="$2" prep="$3" a="$4" b="$5" t0 t1 t2 ta=() tb=() r=()
  for ((i = 0; i < runs; i++)); do
    eval "$prep"; t0=$(now); eval "$a" >/dev/null
    t1=$(now); eval "$prep"; t1b=$(now); eval "$b" >/dev/null; t2=$(now)
    ta+=($(( t1 - t0 ))); tb+=($(( t2 - t1b )))
    r+=($(awk -v x=$(( t1 - t0 )) -v y=$(( t2 - t1b )) 'BEGIN { printf "%.3f", x / y }'))
  done
  median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
  printf '| %s | %.3f | %.3f | %.2f | %s |\n' "$label" \
    "$(awk -v n="$(median "${ta[@]}")" 'BEGIN { print n / 1e9 }')" \
    "$(awk -v n="$(median "${tb[@]}")" 'BEGIN { print n / 1e9 }')" "$(median "${r[@]}")" "$goal"
}

big_bytes=$(stat -c %s "$tmp/big.fields")
cat_bytes=$(stat -c %s "$tmp/cat.fields")
echo "large file: $big_bytes bytes; concatenated: $cat_bytes bytes ($(stat -c %s "$tmp/cat.events") bytes of events);" \
  "folder: $made files, $(du -sb "$tmp/small" | cut -f1) bytes; medians of $runs runs"
printf '| A against B | A s | B s | A/B | goal |\n|---|---|---|---|---|\n'
alone() { echo "'$bin/fields_bench' --read '$1'"; }
for f in big cat; do
  file="$tmp/$f.fields"
  pair "$f: text vs filter alone" "1.5" : "'$dump' -f text '$file'" "$(alone "$file")"
  pair "$f: json vs filter alone" "2.5" : "'$dump' -f json '$file'" "$(alone "$file")"
  pair "$f: events vs filter alone" "-" : "'$dump' -f events '$file'" "$(alone "$file")"
done
pair "cat: events vs one fwrite per line" "2.5" : "'$dump' -f events '$tmp/cat.fields'" \
  "'$bin/fwrite_lines' '$tmp/cat.events'"
clear_out="rm -rf '$tmp/out'; mkdir '$tmp/out'"
pair "folder: text -o --jobs 1 vs read/write copy" "1.3" "$clear_out" \
  "'$dump' -o '$tmp/out' --jobs 1 '$tmp/small' 2>/dev/null" "'$bin/copy_files' '$tmp/small' '$tmp/out'"
pair "folder: text -o --jobs 1 vs copy through unnamed files" "-" "$clear_out" \
  "'$dump' -o '$tmp/out' --jobs 1 '$tmp/small' 2>/dev/null" "'$bin/copy_files' --unnamed '$tmp/small' '$tmp/out'"
pair "folder: copy through unnamed files vs read/write copy" "-" "$clear_out" \
  "'$bin/copy_files' --unnamed '$tmp/small' '$tmp/out'" "'$bin/copy_files' '$tmp/small' '$tmp/out'"
pair "folder: text -o --jobs 1 vs copy through a temporary" "-" "$clear_out" \
  "'$dump' -o '$tmp/out' --jobs 1 '$tmp/small' 2>/dev/null" "'$bin/copy_files' --rename '$tmp/small' '$tmp/out'"
pair "folder: copy through a temporary vs read/write copy" "-" "$clear_out" \
  "'$bin/copy_files' --rename '$tmp/small' '$tmp/out'" "'$bin/copy_files' '$tmp/small' '$tmp/out'"
pair "folder: read/write copy vs creating empty files" "-" "$clear_out" \
  "'$bin/copy_files' '$tmp/small' '$tmp/out'" "'$bin/copy_files' '$tmp/empty' '$tmp/out'"
# Again with the outputs of a first run in place: each is replaced.
fill_out="rm -rf '$tmp/out'; mkdir '$tmp/out'; '$bin/copy_files' '$tmp/small' '$tmp/out'"
pair "folder, outputs replaced: text -o --jobs 1 vs read/write copy" "-" "$fill_out" \
  "'$dump' -o '$tmp/out' --jobs 1 '$tmp/small' 2>/dev/null" "'$bin/copy_files' '$tmp/small' '$tmp/out'"
pair "folder, outputs replaced: copy through a temporary vs read/write copy" "-" "$fill_out" \
  "'$bin/copy_files' --rename '$tmp/small' '$tmp/out'" "'$bin/copy_files' '$tmp/small' '$tmp/out'"
