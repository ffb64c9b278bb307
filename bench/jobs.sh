#!/usr/bin/env bash
# fieldsdump across cores: `fieldsdump -o DIR --jobs N` (text) on a folder
# of large files and on a folder of small ones, N = 1, 2, 4, 8 (or JOBS),
# beside a plain parallel copy of the same folder with as many threads
# (copy_files --jobs N: read/write, no conversion) and, for the small
# files, the same copy through unnamed files linked when complete (how the
# tool writes a new output) and creating as many empty files with as many
# threads (what file creation costs). Each figure is the median of RUNS runs, the tool and
# the copies taking turns, the output folder emptied before each (not
# timed); throughput is input bytes (or files) per second of wall time,
# speed-up against the same command at one job. Not pinned unless CORES
# is set: it measures the spread over cores, so it is only as quiet as the
# machine. With BEFORE, an older build's fieldsdump takes its turn too and
# a last table sets the two side by side.
#
#   bash bench/jobs.sh [BUILD_DIR]          (default build/bench)
# Environment: LARGE (files, default 64), LARGE_MB (each, default 16),
# SMALL (files of about 2 KB, default 20000), JOBS (default "1 2 4 8"),
# RUNS (default 3), CORES (every command under taskset -c CORES, e.g.
# 7-14), BEFORE (the bin folder of an older build: its fieldsdump and the
# filter beside it), TMPDIR.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/bench}"
if [[ ! -x "$build/bin/fieldsdump" || ! -x "$build/bin/fields_bench" || ! -x "$build/bin/copy_files" ]]; then
  cmake --preset bench -B "$build" -DFF_BUILD_TOOLS=ON >/dev/null
  cmake --build "$build" --target fields_bench fieldsdump copy_files >/dev/null
fi
bin="$build/bin"
large="${LARGE:-64}"
large_mb="${LARGE_MB:-16}"
small="${SMALL:-20000}"
runs="${RUNS:-3}"
read -r -a jobs <<<"${JOBS:-1 2 4 8}"
before="${BEFORE:-}"
pin=()
[[ -n "${CORES:-}" ]] && pin=(taskset -c "$CORES")
source bench/small_files.sh

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
# The large files: whole corpora, taken in turn from every corpus.
shapes=($("$bin/fields_bench" --list | cut -f1))
mkdir "$tmp/large" "$tmp/empty"
for ((i = 0; i < large; i++)); do
  "$bin/fields_bench" --emit="${shapes[i % ${#shapes[@]}]}" --corpus_mb="$large_mb" \
    >"$tmp/large/big-$(printf %03d "$i").fields"
done
small_files "$bin" "$tmp/small" "$small"
made=$(find "$tmp/small" -name '*.fields' | wc -l)
for ((i = 0; i < made; i++)); do : >"$tmp/empty/e-$(printf %06d "$i").fields"; done

now() { date +%s%N; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# measure FOLDER N: the median wall seconds of RUNS runs of each command
# (after an emptied output folder) into times[FOLDER/COMMAND/N]; the
# commands take turns run by run.
declare -A times
measure() {
  local folder="$1" n="$2" i label t0 t1
  declare -A all=()
  local -a labels=(dump copy)
  [[ -n "$before" ]] && labels+=(before)
  [[ "$folder" == small ]] && labels+=(unnamed create)
  for ((i = 0; i < runs; i++)); do
    for label in "${labels[@]}"; do
      rm -rf "$tmp/out"; mkdir "$tmp/out"
      case $label in
        dump) cmd=("$bin/fieldsdump" -o "$tmp/out" --jobs "$n" "$tmp/$folder") ;;
        before) cmd=("$before/fieldsdump" -o "$tmp/out" --jobs "$n" "$tmp/$folder") ;;
        copy) cmd=("$bin/copy_files" --jobs "$n" "$tmp/$folder" "$tmp/out") ;;
        unnamed) cmd=("$bin/copy_files" --unnamed --jobs "$n" "$tmp/$folder" "$tmp/out") ;;
        create) cmd=("$bin/copy_files" --jobs "$n" "$tmp/empty" "$tmp/out") ;;
      esac
      t0=$(now); "${pin[@]}" "${cmd[@]}" >/dev/null 2>"$tmp/err" || { cat "$tmp/err" >&2; exit 1; }; t1=$(now)
      all[$label]+=" $(( t1 - t0 ))"
    done
  done
  for label in "${labels[@]}"; do
    times[$folder/$label/$n]=$(awk -v ns="$(median ${all[$label]})" 'BEGIN { print ns / 1e9 }')
  done
}

large_bytes=$(du -sb "$tmp/large" | cut -f1)
small_bytes=$(du -sb "$tmp/small" | cut -f1)
echo "large: $large files, $large_bytes bytes; small: $made files, $small_bytes bytes; $(nproc) cores," \
  "load average before: $(cut -d' ' -f1-3 /proc/loadavg); medians of $runs runs${CORES:+; on cores $CORES}"
for n in "${jobs[@]}"; do
  measure large "$n"
  measure small "$n"
done

printf '| folder | jobs | fieldsdump s | MB/s | speed-up | speed-up / jobs | copy s | copy MB/s | copy speed-up | fieldsdump / copy |\n'
printf '|---|---|---|---|---|---|---|---|---|---|\n'
for folder in large small; do
  bytes=$large_bytes
  [[ $folder == small ]] && bytes=$small_bytes
  for n in "${jobs[@]}"; do
    awk -v f="$folder" -v n="$n" -v b="$bytes" -v d="${times[$folder/dump/$n]}" -v c="${times[$folder/copy/$n]}" \
        -v d1="${times[$folder/dump/${jobs[0]}]}" -v c1="${times[$folder/copy/${jobs[0]}]}" -v n1="${jobs[0]}" \
      'BEGIN { s = d1 / d; printf "| %s | %d | %.3f | %.0f | %.2f | %.2f | %.3f | %.0f | %.2f | %.2f |\n",
               f, n, d, b / d / 1e6, s, s * n1 / n, c, b / c / 1e6, c1 / c, d / c }'
  done
done
printf '\n| small files, jobs | fieldsdump files/s | copy files/s | copy through unnamed files, files/s | creating empty files/s | fieldsdump / unnamed copy | fieldsdump / creating |\n'
printf '|---|---|---|---|---|---|---|\n'
for n in "${jobs[@]}"; do
  awk -v n="$n" -v m="$made" -v d="${times[small/dump/$n]}" -v c="${times[small/copy/$n]}" \
      -v u="${times[small/unnamed/$n]}" -v e="${times[small/create/$n]}" \
    'BEGIN { printf "| %d | %.0f | %.0f | %.0f | %.0f | %.2f | %.2f |\n", n, m / d, m / c, m / u, m / e, d / u, d / e }'
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
[[ -z "$before" ]] && exit 0
printf '\n| folder | jobs | before s | fieldsdump s | before / fieldsdump | before speed-up | fieldsdump speed-up |\n'
printf '|---|---|---|---|---|---|---|\n'
for folder in large small; do
  for n in "${jobs[@]}"; do
    awk -v f="$folder" -v n="$n" -v o="${times[$folder/before/$n]}" -v d="${times[$folder/dump/$n]}" \
        -v o1="${times[$folder/before/${jobs[0]}]}" -v d1="${times[$folder/dump/${jobs[0]}]}" \
      'BEGIN { printf "| %s | %d | %.3f | %.3f | %.2f | %.2f | %.2f |\n", f, n, o, d, o / d, o1 / o, d1 / d }'
  done
done
