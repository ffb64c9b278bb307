#!/usr/bin/env bash
# The clock of several builds of the library side by side: filter/floor
# on every corpus for each library directory given, the builds taking
# turns (one fields_bench process per build per round, the floor and the
# filter taking turns within it, bench/plain_timer.cpp), pinned to one
# core. A figure is the best over all rounds; the spread of the per-round
# ratios is printed beside it. The same fields_bench (and floor) runs for
# every build, with LD_LIBRARY_PATH pointing at the build's library, so
# the floor is one program in every process: its figure is its best over
# the processes of all builds, and each build's filter is set against
# that. A process gets one of a few discrete speeds by chance (see
# bench/clock.sh), for the floor as for the filter, so more rounds of
# short timings, not longer timings, make the figures steadier.
#
#   bash bench/builds.sh DIR...        (DIR holds a libfieldsfilter.so and libhostutil.so)
#   WINDOWS=1 bash bench/builds.sh DIR...   (DIR holds a fieldsfilter.dll and hostutil.dll)
# Environment: ROUNDS (default 16), REPS (timings per contender and
# process, default 3), MIN_TIME (default 0.03), MB (default 16), CORE (the
# core to pin to, default the last one), SHAPES (corpora, default all),
# TIMES=FILE (keeps the raw timings), WINDOWS=1 (the Windows build of
# fields_bench under Wine, preset bench-windows: a copy of its
# fields_bench.exe beside each DIR's DLLs, which Windows loads from the
# program's own folder).
#
# A build to compare, e.g. the one before a commit:
#   git worktree add /tmp/before HEAD~1
#   (cd /tmp/before && cmake --preset bench && cmake --build --preset bench --target fieldsfilter)
#   bash bench/builds.sh /tmp/before/build/bench/bin build/bench/bin
set -euo pipefail
cd "$(dirname "$0")/.."
(($#)) || { echo "usage: bash bench/builds.sh DIR..." >&2; exit 2; }
rounds="${ROUNDS:-16}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
if [[ -n "${WINDOWS:-}" ]]; then
  cmake --preset bench-windows >/dev/null
  cmake --build --preset bench-windows --target fields_bench >/dev/null
  source bench/wine_env.sh
  wine_env build/bench-windows
  for ((b = 1; b <= $#; b++)); do
    mkdir "$tmp/build$b"
    cp build/bench-windows/bin/fields_bench.exe "$tmp/build$b/"
    cp "${!b}"/fieldsfilter.dll "${!b}"/hostutil.dll "$tmp/build$b/"
  done
else
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target fields_bench >/dev/null
fi
bin="$PWD/build/bench/bin/fields_bench"
core="${CORE:-$(($(nproc) - 1))}"
args=(--timer=plain --contenders=floor,filter --corpus_mb="${MB:-16}" --benchmark_repetitions="${REPS:-3}"
      --benchmark_min_time="${MIN_TIME:-0.03}")
[[ -n "${SHAPES:-}" ]] && args+=(--shapes="${SHAPES// /,}")
echo "builds: $rounds rounds, pinned to core $core; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 1; r <= rounds; r++)); do
  for ((b = 1; b <= $#; b++)); do
    dir="$(cd "${!b}" && pwd)"
    if [[ -n "${WINDOWS:-}" ]]; then
      WINELOADER=$wine taskset -c "$core" "$wine" "$tmp/build$b/fields_bench.exe" "${args[@]}" | tr -d '\r'
    else
      LD_LIBRARY_PATH="$dir" taskset -c "$core" "$bin" "${args[@]}"
    fi | sed "s|^|$b $r |" >>"$tmp/times"
  done
done
[[ -n "${TIMES:-}" ]] && cp "$tmp/times" "$TIMES"
for ((b = 1; b <= $#; b++)); do echo "build $b: ${!b}"; done
# Rows "| corpus | MB | contender | MB/s | ns/byte |" of every run.
awk -F'|' -v builds=$# '
  NF == 7 && $6 + 0 > 0 {
    split($1, head, " "); b = head[1]; r = head[2]
    s = $2; gsub(/ /, "", s); who = $4; gsub(/ /, "", who); ns = $6 + 0
    if (!((b, who, s) in best) || ns < best[b, who, s]) best[b, who, s] = ns
    round[b, r, who, s] = ns
    if (r > rounds) rounds = r
    if (!(s in seen)) { seen[s] = 1; order[++n] = s }
  }
  END {
    printf "| corpus | floor ns/B |"
    for (b = 1; b <= builds; b++) printf " %d: filter ns/B | %d: filter/floor | rounds |", b, b
    printf "\n|---|---|"
    for (b = 1; b <= builds; b++) printf "---|---|---|"
    printf "\n"
    for (i = 1; i <= n; i++) {
      s = order[i]
      floorBest = 0
      for (b = 1; b <= builds; b++)
        if ((b, "floor", s) in best && (floorBest == 0 || best[b, "floor", s] < floorBest)) floorBest = best[b, "floor", s]
      printf "| %s | %.3f |", s, floorBest
      for (b = 1; b <= builds; b++) {
        lo = 1e9; hi = 0
        for (r = 1; r <= rounds; r++) {
          x = round[b, r, "filter", s] / round[b, r, "floor", s]
          if (x < lo) lo = x
          if (x > hi) hi = x
        }
        printf " %.3f | %.2f | %.2f-%.2f |", best[b, "filter", s], best[b, "filter", s] / floorBest, lo, hi
      }
      printf "\n"
    }
  }' "$tmp/times"
