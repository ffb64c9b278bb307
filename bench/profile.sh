#!/usr/bin/env bash
# Where the filter's instructions go on a corpus: one callgrind read
# (instruction-level data, --dump-instr=yes) of a 4 MB slice by a build
# with line information (build/bench-profile: the bench preset's flags
# plus -g, which does not change the code), then callgrind_annotate's
# function summary and the hottest source lines, each with its cost per
# input byte; with callgrind's branch predictor simulation, the source
# lines whose conditional branches are mispredicted most, per 1000 input
# bytes (what the clock pays that the instruction count does not show).
# The annotated sources and the callgrind file stay in OUT (default
# build/bench-profile/profiles) for callgrind_annotate or kcachegrind.
#
#   bash bench/profile.sh [SHAPE...]        (default w2 w4 w5 w7)
# Environment: MB (slice size, default 4), CONTENDER (default filter),
# LINES (hot lines shown, default 25).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/bench-profile
out="${OUT:-$build/profiles}"
who="${CONTENDER:-filter}"
cmake --preset bench -B "$build" -DCMAKE_CXX_FLAGS=-g -DFF_BUILD_TESTS=OFF -DFF_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" --target fields_bench >/dev/null
mkdir -p "$out"
# hot_lines ANNOTATED BYTES SCALE: "count x SCALE / BYTES  file:line  text"
# for every annotated source line with a count.
hot_lines() {
  awk -v b="$2" -v k="$3" '
    /^-- Auto-annotated source: / { src = $4; sub(".*/", "", src); line = 0; next }
    /^-- line [0-9]+ / { line = $3; next }
    src != "" && line > 0 && /^ *([0-9,]+|\.) +=>/ { next }
    /events annotated/ { next }
    src != "" && line > 0 && /^ *([0-9,]+|\.) / {
      n = $1; text = $0; sub(/^ *[0-9,.]+ +/, "", text)
      if (n != ".") { gsub(",", "", n); printf "%8.3f %s:%d %s\n", n * k / b, src, line, substr(text, 1, 80) }
      line++
    }' "$1"
}
shapes=("$@")
((${#shapes[@]})) || shapes=(w2 w4 w5 w7)
for shape in "${shapes[@]}"; do
  file="$out/$who-$shape.callgrind"
  bytes=$(valgrind --tool=callgrind --branch-sim=yes --instr-atstart=no --dump-instr=yes --callgrind-out-file="$file" \
            "$build/bin/fields_bench" --callgrind="$who" --shape="$shape" --corpus_mb="${MB:-4}" 2>/dev/null |
          awk '/^bytes/ {print $2}')
  callgrind_annotate --auto=yes --show-percs=no --show=Ir "$file" >"$out/$who-$shape.annotated" 2>/dev/null
  callgrind_annotate --auto=yes --show-percs=no --show=Bcm --sort=Bcm "$file" \
    >"$out/$who-$shape.mispredicted" 2>/dev/null
  echo "== $who on $shape: $bytes bytes"
  echo "-- functions (self), instructions per input byte"
  callgrind_annotate --show-percs=no --show=Ir "$file" >"$out/$who-$shape.functions" 2>/dev/null
  awk -v b="$bytes" '/file:function/ {on = 1; next} on && /^-+$/ && seen {on = 0}
    on && $1 ~ /^[0-9,]+$/ && shown++ < 15 {
      seen = 1; n = $1; gsub(",", "", n); $1 = ""; sub(/ \[.*/, ""); printf "%8.3f %s\n", n / b, $0 }' \
    "$out/$who-$shape.functions"
  echo "-- hottest source lines, instructions per input byte (calls excluded)"
  hot_lines "$out/$who-$shape.annotated" "$bytes" 1 | sort -rn | awk -v n="${LINES:-25}" 'NR <= n'
  echo "-- most mispredicted conditional branches by source line, per 1000 input bytes (calls excluded)"
  hot_lines "$out/$who-$shape.mispredicted" "$bytes" 1000 | sort -rn | awk -v n="${LINES:-25}" 'NR <= n'
done
