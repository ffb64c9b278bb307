#!/usr/bin/env bash
# Where the filter's instructions go on a corpus: one callgrind read
# (instruction-level data, --dump-instr=yes) of a 4 MB slice by a build
# with line information (build/bench-profile: the bench preset's flags
# plus -g, which does not change the code), then callgrind_annotate's
# function summary and the hottest source lines, each with its cost per
# input byte. The annotated sources and the callgrind file stay in
# OUT (default build/bench-profile/profiles) for callgrind_annotate or
# kcachegrind.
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
shapes=("$@")
((${#shapes[@]})) || shapes=(w2 w4 w5 w7)
for shape in "${shapes[@]}"; do
  file="$out/$who-$shape.callgrind"
  bytes=$(valgrind --tool=callgrind --instr-atstart=no --dump-instr=yes --callgrind-out-file="$file" \
            "$build/bin/fields_bench" --callgrind="$who" --shape="$shape" --corpus_mb="${MB:-4}" 2>/dev/null |
          awk '/^bytes/ {print $2}')
  callgrind_annotate --auto=yes --show-percs=no "$file" >"$out/$who-$shape.annotated" 2>/dev/null
  echo "== $who on $shape: $bytes bytes"
  echo "-- functions (self), instructions per input byte"
  callgrind_annotate --show-percs=no "$file" >"$out/$who-$shape.functions" 2>/dev/null
  awk -v b="$bytes" '/file:function/ {on = 1; next} on && /^-+$/ && seen {on = 0}
    on && $1 ~ /^[0-9,]+$/ && shown++ < 15 {
      seen = 1; n = $1; gsub(",", "", n); $1 = ""; sub(/ \[.*/, ""); printf "%8.3f %s\n", n / b, $0 }' \
    "$out/$who-$shape.functions"
  echo "-- hottest source lines, instructions per input byte (calls excluded)"
  awk -v b="$bytes" '
    /^-- Auto-annotated source: / { src = $4; sub(".*/", "", src); line = 0; next }
    /^-- line [0-9]+ / { line = $3; next }
    src != "" && line > 0 && /^ *([0-9,]+|\.) +=>/ { next }
    /events annotated/ { next }
    src != "" && line > 0 && /^ *([0-9,]+|\.) / {
      n = $1; text = $0; sub(/^ *[0-9,.]+ +/, "", text)
      if (n != ".") { gsub(",", "", n); printf "%8.3f %s:%d %s\n", n / b, src, line, substr(text, 1, 80) }
      line++
    }' "$out/$who-$shape.annotated" | sort -rn | awk -v n="${LINES:-25}" 'NR <= n'
done
