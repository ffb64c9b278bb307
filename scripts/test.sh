#!/usr/bin/env bash
# Builds and runs every test: installs what is missing, then runs the
# stages of scripts/ci/ in two lanes at once, each in its order:
#   - the stages on the builds that later ones reuse (build/linux,
#     build/windows, build/run): Linux, front door, Windows, Python,
#     release, documents;
#   - the stages with build folders of their own: sanitizers, memcheck,
#     ThreadSanitizer, fuzzing, benchmarks, Python under sanitizers.
# Each stage's output goes to build/ci/STAGE.log and is shown when the
# stage ends. A failing stage stops its lane, and the run fails.
#   test.sh             every stage
#   test.sh 10 70       only the stages whose names start so, in one lane
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
logs=build/ci
mkdir -p "$logs"
total=$(date +%s)

# Runs the given stages in order; stops at the first that fails.
lane() {
  local stage name start
  for stage in "$@"; do
    name=$(basename "$stage" .sh)
    start=$(date +%s)
    if bash "$stage" >"$logs/$name.log" 2>&1; then
      { echo "=== $stage"; cat "$logs/$name.log"
        echo "=== $stage passed in $(( $(date +%s) - start ))s"; } | flock "$logs/.out" cat
    else
      { echo "=== $stage"; cat "$logs/$name.log"
        echo "=== $stage FAILED after $(( $(date +%s) - start ))s"; } | flock "$logs/.out" cat
      return 1
    fi
  done
}

if (($#)); then
  chosen=()
  for prefix in "$@"; do chosen+=(scripts/ci/"$prefix"*.sh); done
  lane "${chosen[@]}"
else
  shared=() own=()
  for stage in scripts/ci/[0-9]*.sh; do
    case $(basename "$stage") in
      30-*|35-*|40-*|50-*|60-*|75-*) own+=("$stage") ;;
      *) shared+=("$stage") ;;
    esac
  done
  lane "${shared[@]}" & first=$!
  lane "${own[@]}" & second=$!
  status=0
  wait "$first" || status=1
  wait "$second" || status=1
  if ((status)); then
    echo "=== a stage failed (above); logs in $logs/" >&2
    exit 1
  fi
fi
echo "=== all stages passed in $(( $(date +%s) - total ))s"
