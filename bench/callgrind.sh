#!/usr/bin/env bash
# Instructions and simulated branch mispredictions per input byte under
# callgrind, repeatable on a noisy machine: one instrumented read of a
# slice of each corpus (4 MB by default; every corpus of `fields_bench
# --list`, or those of SHAPES) by the filter and the floor (and, with
# --all, by every contender), with callgrind's branch predictor
# simulation (--branch-sim=yes: deterministic, so the counts are the
# same on every run), then filter/floor per corpus. Mispredictions are
# the conditional ones (Bcm) plus the indirect ones (Bim): a stable
# proxy for what the clock pays beyond the instructions. Builds the bench
# preset first unless BUILD_DIR is given. KEEP=DIR keeps the callgrind
# output files there, collected with --dump-instr=yes for
# callgrind_annotate.
#
#   bash bench/callgrind.sh [--all] [MB]
#   SHAPES="w3 w6" KEEP=/tmp/cg bash bench/callgrind.sh
# The last table, one row per corpus, is what bench/clock.sh joins to
# its clock figures.
set -euo pipefail
cd "$(dirname "$0")/.."
contenders=(filter floor)
if [[ "${1:-}" == "--all" ]]; then
  contenders=(filter floor resume expat libxml2)
  shift
fi
mb="${1:-4}"
build="${BUILD_DIR:-build/bench}"
if [[ -z "${BUILD_DIR:-}" ]]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench >/dev/null
fi
bin="$build/bin/fields_bench"
if [[ -n "${KEEP:-}" ]]; then
  out="$KEEP"
  mkdir -p "$out"
else
  out="$(mktemp -d)"
  trap 'rm -rf "$out"' EXIT
fi
read -r -a shapes <<<"${SHAPES:-$("$bin" --list | cut -f1 | tr '\n' ' ')}"

declare -A per_byte miss_byte
printf '| corpus | contender | instructions | bytes | instructions/byte | conditional mispredicted | indirect mispredicted | mispredictions/byte |\n'
printf '|---|---|---|---|---|---|---|---|\n'
for shape in "${shapes[@]}"; do
  for who in "${contenders[@]}"; do
    [[ "$who" == resume && "$shape" != mail ]] && continue
    file="$out/$who-$shape.out"
    bytes=$(valgrind --tool=callgrind --branch-sim=yes --instr-atstart=no --dump-instr=yes \
              --callgrind-out-file="$file" "$bin" --callgrind="$who" --shape="$shape" --corpus_mb="$mb" \
              2>/dev/null | awk '/^bytes/ {print $2}')
    # "events: Ir Bc Bcm Bi Bim" names the columns of "totals:".
    read -r ir bcm bim < <(awk '/^events:/ { for (i = 2; i <= NF; i++) col[$i] = i }
      /^totals:/ { print $col["Ir"], $col["Bcm"], $col["Bim"]; exit }' "$file")
    per_byte[$who/$shape]=$(awk -v ir="$ir" -v b="$bytes" 'BEGIN { printf "%.2f", ir / b }')
    miss_byte[$who/$shape]=$(awk -v m=$((bcm + bim)) -v b="$bytes" 'BEGIN { printf "%.4f", m / b }')
    printf '| %s | %s | %d | %d | %s | %d | %d | %s |\n' "$shape" "$who" "$ir" "$bytes" \
      "${per_byte[$who/$shape]}" "$bcm" "$bim" "${miss_byte[$who/$shape]}"
  done
done

printf '\n| corpus | filter instr/B | floor instr/B | filter/floor | filter mispred/B | floor mispred/B |\n'
printf '|---|---|---|---|---|---|\n'
for shape in "${shapes[@]}"; do
  awk -v s="$shape" -v f="${per_byte[filter/$shape]}" -v l="${per_byte[floor/$shape]}" \
      -v fm="${miss_byte[filter/$shape]}" -v lm="${miss_byte[floor/$shape]}" \
    'BEGIN { printf "| %s | %.2f | %.2f | %.3f | %.4f | %.4f |\n", s, f, l, f / l, fm, lm }'
done
