#!/usr/bin/env bash
# The Windows DLL beside the Linux library on the same corpora: builds
# fields_bench for Linux (preset bench) and for Windows (preset
# bench-windows, mingw-w64, run under Wine), checks that both builds make
# the same output calls (--trace), then times the filter and the floor of
# each with the same plain harness, the two builds taking turns, and
# prints the best ns per byte of each and the ratios.
#
#   bash bench/windows.sh [MB]          (default 32 MB per corpus)
# Environment: ROUNDS (turns of each build, default 2), SHAPES (corpora,
# default all), BENCH_ARGS (more fields_bench flags for both builds).
set -euo pipefail
cd "$(dirname "$0")/.."
mb="${1:-32}"
rounds="${ROUNDS:-2}"
linux=build/bench
windows=build/bench-windows

cmake --preset bench >/dev/null
cmake --build --preset bench --target fields_bench >/dev/null
cmake --preset bench-windows >/dev/null
cmake --build --preset bench-windows --target fields_bench >/dev/null

source bench/wine_env.sh
wine_env "$windows"
run_linux() { "$linux/bin/fields_bench" "$@"; }

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
run_linux --trace >"$tmp/trace-linux"
run_windows --trace >"$tmp/trace-windows"
if cmp -s "$tmp/trace-linux" "$tmp/trace-windows"; then
  echo "trace digests: the DLL and the Linux library make the same calls ($(tail -1 "$tmp/trace-linux"))"
else
  echo "trace digests differ between the DLL and the Linux library:" >&2
  diff "$tmp/trace-linux" "$tmp/trace-windows" >&2 || true
  exit 1
fi

read -r -a extra <<<"${BENCH_ARGS:-}"
args=(--timer=plain --contenders=floor,filter --corpus_mb="$mb" "${extra[@]}")
[[ -n "${SHAPES:-}" ]] && args+=(--shapes="${SHAPES// /,}")
for ((r = 1; r <= rounds; r++)); do
  run_linux "${args[@]}" | sed 's/^/linux /' >>"$tmp/times"
  run_windows "${args[@]}" | sed 's/^/windows /' >>"$tmp/times"
done

# Rows "| corpus | MB | contender | MB/s | ns/byte |" of every run; the best
# (least) ns per byte of each build, contender and corpus.
awk -F'|' '
  $1 ~ /^(linux|windows) $/ && NF == 7 && $6 + 0 > 0 {
    build = $1; sub(/ $/, "", build)
    shape = $2; gsub(/ /, "", shape); who = $4; gsub(/ /, "", who); ns = $6 + 0
    key = build SUBSEP who SUBSEP shape
    if (!(key in best) || ns < best[key]) best[key] = ns
    if (!(shape in seen)) { seen[shape] = 1; order[++n] = shape }
  }
  END {
    print "| corpus | Linux floor ns/B | Linux filter ns/B | Linux filter/floor | Windows floor ns/B | Windows filter ns/B | Windows filter/floor | Windows/Linux ratio | DLL/.so ns |"
    print "|---|---|---|---|---|---|---|---|---|"
    for (i = 1; i <= n; i++) {
      s = order[i]
      lf = best["linux", "floor", s]; lx = best["linux", "filter", s]
      wf = best["windows", "floor", s]; wx = best["windows", "filter", s]
      printf "| %s | %.3f | %.3f | %.2f | %.3f | %.3f | %.2f | %.3f | %.2f |\n", s, lf, lx, lx / lf, wf, wx, wx / wf, (wx / wf) / (lx / lf), wx / lx
    }
  }' "$tmp/times"
