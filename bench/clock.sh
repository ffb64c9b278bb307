#!/usr/bin/env bash
# The clock of the filter against the floor on every corpus, for the
# Linux library and for the Windows DLL under Wine against the floor built
# for Windows, beside the instructions and the simulated branch
# mispredictions per byte (bench/callgrind.sh).
#
# The alternating method: in each round the Linux build and then the
# Windows build read every corpus, and within each run the filter and the
# floor take turns (REPS timings of each, at least MIN_TIME seconds each,
# in a shuffled order, bench/plain_timer.cpp); a contender's figure is its
# best over all timings of all rounds. Both builds run pinned to one core
# (taskset) where it is available, so that they meet the same caches and
# the same clock; the per-round spread of each ratio is printed beside it
# as the noise.
#
#   bash bench/clock.sh [MB]               (default 16 MB per corpus)
# Environment: ROUNDS (default 3), REPS (default 5), MIN_TIME (default
# 0.2), CORE (the core to pin to, default the last one; "none" runs
# unpinned), SHAPES (corpora, default all), NO_WINDOWS=1 (Linux only),
# CG_MB (slice for callgrind, default 4), CALLGRIND_TABLE=FILE (the output
# of an earlier bench/callgrind.sh run in place of a new one),
# TIMES=FILE (keeps the raw timings).
set -euo pipefail
cd "$(dirname "$0")/.."
mb="${1:-16}"
rounds="${ROUNDS:-3}"
reps="${REPS:-5}"
min_time="${MIN_TIME:-0.2}"
linux=build/bench
windows=build/bench-windows

cmake --preset bench >/dev/null
cmake --build --preset bench --target fields_bench >/dev/null
if [[ -z "${NO_WINDOWS:-}" ]]; then
  cmake --preset bench-windows >/dev/null
  cmake --build --preset bench-windows --target fields_bench >/dev/null
  source bench/wine_env.sh
  wine_env "$windows"
fi

pin=()
core="${CORE:-}"
if [[ "$core" != none ]] && command -v taskset >/dev/null; then
  [[ -n "$core" ]] || core=$(( $(nproc) - 1 ))
  pin=(taskset -c "$core")
else
  core=none
fi

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
if [[ -n "${CALLGRIND_TABLE:-}" ]]; then
  cp "$CALLGRIND_TABLE" "$tmp/callgrind"
else
  SHAPES="${SHAPES:-}" BUILD_DIR="$linux" KEEP= bash bench/callgrind.sh "${CG_MB:-4}" >"$tmp/callgrind"
fi

args=(--timer=plain --contenders=floor,filter --corpus_mb="$mb" --benchmark_repetitions="$reps"
      --benchmark_min_time="$min_time")
[[ -n "${SHAPES:-}" ]] && args+=(--shapes="${SHAPES// /,}")
for ((r = 1; r <= rounds; r++)); do
  "${pin[@]}" "$linux/bin/fields_bench" "${args[@]}" | sed "s/^/linux $r /" >>"$tmp/times"
  if [[ -z "${NO_WINDOWS:-}" ]]; then
    "${pin[@]}" bash -c "$(declare -f run_windows); $(declare -p wine windows_bench); run_windows \"\$@\"" \
      run "${args[@]}" | sed "s/^/windows $r /" >>"$tmp/times"
  fi
done
[[ -n "${TIMES:-}" ]] && cp "$tmp/times" "$TIMES"

echo "clock: $rounds rounds x $reps timings of >= ${min_time}s per contender, ${mb} MB per corpus," \
  "pinned to core $core; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
# Rows "| corpus | MB | contender | MB/s | ns/byte |" of every run, and the
# last table of callgrind.sh "| corpus | filter instr/B | floor instr/B |
# filter/floor | filter mispred/B | floor mispred/B |".
awk -F'|' '
  FILENAME ~ /callgrind$/ {
    if (NF == 8 && $2 !~ /corpus|---/) {
      s = $2; gsub(/ /, "", s)
      cg[s] = sprintf("%.2f | %.2f | %.4f | %.4f", $3, $4, $6, $7)
    }
    next
  }
  NF == 7 && $6 + 0 > 0 {
    split($1, head, " "); build = head[1]; round = head[2]
    shape = $2; gsub(/ /, "", shape); who = $4; gsub(/ /, "", who); ns = $6 + 0
    key = build SUBSEP who SUBSEP shape
    if (!(key in best) || ns < best[key]) best[key] = ns
    rk = build SUBSEP round SUBSEP who SUBSEP shape
    if (!(rk in rbest) || ns < rbest[rk]) rbest[rk] = ns
    if (round > rounds) rounds = round
    if (build == "windows") win = 1
    if (!(shape in seen)) { seen[shape] = 1; order[++n] = shape }
  }
  # The best ratio of a build, and the least and most of its rounds.
  function ratio(b, s,   r, lo, hi, x) {
    lo = 1e9; hi = 0
    for (r = 1; r <= rounds; r++) {
      x = rbest[b, r, "filter", s] / rbest[b, r, "floor", s]
      if (x < lo) lo = x
      if (x > hi) hi = x
    }
    lastRatio = best[b, "filter", s] / best[b, "floor", s]
    return sprintf("%.2f | %.2f-%.2f", lastRatio, lo, hi)
  }
  END {
    printf "| corpus | filter instr/B | floor instr/B | filter mispred/B | floor mispred/B |"
    printf " Linux floor ns/B | Linux filter/floor | rounds |"
    if (win) printf " Windows floor ns/B | Windows filter/floor | rounds | DLL/.so ratio |"
    printf "\n|---|---|---|---|---|---|---|---|%s\n", win ? "---|---|---|---|" : ""
    for (i = 1; i <= n; i++) {
      s = order[i]
      printf "| %s | %s | %.3f | %s |", s, (s in cg) ? cg[s] : "- | - | - | -", best["linux", "floor", s], ratio("linux", s)
      l = lastRatio
      if (win) printf " %.3f | %s | %.2f |", best["windows", "floor", s], ratio("windows", s), lastRatio / l
      printf "\n"
    }
  }' "$tmp/callgrind" "$tmp/times"
