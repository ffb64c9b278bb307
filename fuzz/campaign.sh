#!/usr/bin/env bash
# A long fuzz campaign: every target (or those named) at once, on WORKERS
# processes in all, for SECONDS, then
#   1. the corpus it grew (and every crash it kept) replayed under
#      AddressSanitizer + UndefinedBehaviorSanitizer;
#   2. what it found merged, minimised, into the committed corpora
#      fuzz/corpus/<target>/ (unless --no-merge);
#   3. one summary line per target.
#
# The fuzzing itself runs the throughput build (preset fuzz-fast: the same
# harnesses and checks, no sanitizers, about 3 times as many executions);
# the replay and the merge run the sanitized build (preset fuzz).
#
#   fuzz/campaign.sh [-w WORKERS] [-t SECONDS] [--no-merge] [TARGET...]
#
# WORKERS defaults to the number of cores, at most 6, and is shared among
# the targets (at least one each). Everything else goes to
# build/campaign/: per target the grown corpus, the fuzzer's log and
# findings/ (the inputs of crashes, failed checks, leaks and timeouts,
# with the sanitized report of each). The exit status is 1 when there was
# a finding.
#
# Named inputs of the committed corpora (regression cases, hand-written
# seeds) are always kept as they are; the inputs named by their SHA-1 are
# the ones the merge replaces by a minimal set covering the same and
# everything new.
set -euo pipefail
cd "$(dirname "$0")/.."

cores=$(nproc)
workers=$(( cores < 6 ? cores : 6 ))
seconds=1800
merge=1
targets=()
while (($#)); do
  case $1 in
    -w) workers=$2; shift 2 ;;
    -t) seconds=$2; shift 2 ;;
    --no-merge) merge=0; shift ;;
    -h|--help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
((${#targets[@]})) || targets=(fuzz_reader fuzz_calls fuzz_api fuzz_writers)

# The longest input each harness reads (its header and its cap); longer
# ones are cut by the harness, so the fuzzer need not make them.
max_len() {
  case $1 in
    fuzz_reader) echo $((12 + 4096)) ;;
    fuzz_calls) echo $((1 + 255 + 4096)) ;;
    fuzz_api) echo $((6 + 4096)) ;;
    fuzz_writers) echo $((3 + 4096)) ;;
    *) echo 4096 ;;
  esac
}

for t in "${targets[@]}"; do
  [[ -d fuzz/corpus/$t ]] || { echo "no target $t (fuzz/corpus/$t)" >&2; exit 2; }
done

per=$(( workers / ${#targets[@]} ))
(( per >= 1 )) || per=1

echo "building the throughput (fuzz-fast) and sanitized (fuzz) targets"
cmake --preset fuzz-fast >/dev/null
cmake --build --preset fuzz-fast -j4 >/dev/null
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j4 >/dev/null
fast=build/fuzz-fast/bin
asan=build/fuzz/bin
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

out=build/campaign
pids=()
stop() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
}
trap stop INT TERM

for t in "${targets[@]}"; do
  rm -rf "$out/$t"
  mkdir -p "$out/$t/corpus" "$out/$t/findings"
  cp fuzz/corpus/"$t"/* "$out/$t/corpus/"
  echo "$t: $per workers, ${seconds}s"
  # Fork mode: the workers' new inputs are merged into the first
  # directory as they come; a crash is kept and the campaign goes on.
  "$fast/$t" -fork="$per" -ignore_crashes=1 -max_total_time="$seconds" -max_len="$(max_len "$t")" \
    -dict=fuzz/fields.dict -artifact_prefix="$out/$t/findings/" -print_final_stats=1 \
    "$out/$t/corpus" >"$out/$t/fuzz.log" 2>&1 &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || true; done
pids=()

status=0
for t in "${targets[@]}"; do
  dir=$out/$t
  len=$(max_len "$t")
  # Executions and the fuzzer's own finding counts, from its last status
  # line: "#N: cov: .. ft: .. corp: .. exec/s .. oom/timeout/crash: a/b/c ...".
  last=$(grep -E '^#[0-9]+: ' "$dir/fuzz.log" | tail -n 1 || true)
  execs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"${last:-#0: }")
  crashes=$(sed -nE 's/.*oom\/timeout\/crash: ([0-9]+)\/([0-9]+)\/([0-9]+).*/\1 \2 \3/p' <<<"$last")
  found=0
  for n in $crashes; do found=$((found + n)); done

  # Every input the throughput build kept is replayed under the
  # sanitizers; one that fails is moved to findings/ with its report and
  # the rest replayed again.
  for round in $(seq 1 100); do
    if "$asan/$t" -runs=0 -timeout=60 -max_len="$len" -artifact_prefix="$dir/findings/asan-" \
         "$dir/corpus" >"$dir/replay.log" 2>&1; then
      break
    fi
    found=$((found + 1))
    bad=$(sed -nE 's/.*Test unit written to (.*)$/\1/p' "$dir/replay.log" | tail -n 1)
    cp "$dir/replay.log" "$dir/findings/asan-report-$round.txt"
    if [[ -z $bad || ! -f $bad ]]; then
      echo "$t: the sanitized replay failed without naming an input; see $dir/replay.log" >&2
      break
    fi
    rm -f "$dir/corpus/$(sha1sum "$bad" | cut -c1-40)"
  done
  # The throughput build's own findings, with their sanitized reports.
  for f in "$dir"/findings/crash-* "$dir"/findings/leak-* "$dir"/findings/timeout-* "$dir"/findings/oom-*; do
    [[ -f $f ]] || continue
    "$asan/$t" -runs=1 "$f" >"$f.report.txt" 2>&1 || true
  done

  before=$(ls fuzz/corpus/"$t" | wc -l)
  after=$before
  if ((merge)); then
    merged=$dir/merged
    rm -rf "$merged"
    mkdir -p "$merged"
    for f in fuzz/corpus/"$t"/*; do
      [[ $(basename "$f") =~ ^[0-9a-f]{40}$ ]] || cp "$f" "$merged/"
    done
    "$asan/$t" -merge=1 -max_len="$len" "$merged" fuzz/corpus/"$t" "$dir/corpus" >"$dir/merge.log" 2>&1 ||
      { echo "$t: merge failed, see $dir/merge.log" >&2; status=1; continue; }
    find fuzz/corpus/"$t" -maxdepth 1 -type f -regextype posix-extended -regex '.*/[0-9a-f]{40}' -delete
    for f in "$merged"/*; do
      [[ $(basename "$f") =~ ^[0-9a-f]{40}$ ]] && cp "$f" fuzz/corpus/"$t"/
    done
    after=$(ls fuzz/corpus/"$t" | wc -l)
  fi

  rate=$(( execs / seconds ))
  echo "$t: $execs executions, $rate exec/s ($(( rate / per )) per worker, $per workers, ${seconds}s)," \
       "corpus $before -> $after inputs ($(ls "$dir/corpus" | wc -l) grown), $found findings" | tee "$dir/summary.txt"
  ((found == 0)) || status=1
done
((status == 0)) || echo "findings are in $out/<target>/findings/" >&2
exit $status
