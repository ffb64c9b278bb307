#!/usr/bin/env bash
# Instructions per input byte under callgrind, repeatable on a noisy
# machine: one instrumented read of a slice of each corpus (4 MB by
# default) by the filter and the floor (and, with --all, by every
# contender). Builds the bench preset first unless BUILD_DIR is given.
#
#   bash bench/callgrind.sh [--all] [MB]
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
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

printf '| corpus | contender | instructions | bytes | instructions/byte |\n|---|---|---|---|---|\n'
for shape in mail utf8 markup; do
  for who in "${contenders[@]}"; do
    [[ "$who" == resume && "$shape" != mail ]] && continue
    file="$out/$who-$shape.out"
    bytes=$(valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$file" \
              "$bin" --callgrind="$who" --shape="$shape" --corpus_mb="$mb" 2>/dev/null |
            awk '/^bytes/ {print $2}')
    ir=$(awk '/^totals:/ {print $2; exit}' "$file")
    awk -v s="$shape" -v w="$who" -v ir="$ir" -v b="$bytes" \
      'BEGIN { printf "| %s | %s | %d | %d | %.2f |\n", s, w, ir, b, ir / b }'
  done
done
