#!/usr/bin/env bash
# Builds and runs every test: installs what is missing, then runs each
# stage of scripts/ci/ in order. A failing stage stops the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
total=$(date +%s)
for stage in scripts/ci/[0-9]*.sh; do
  echo "=== $stage"
  start=$(date +%s)
  bash "$stage"
  echo "=== $stage passed in $(( $(date +%s) - start ))s"
done
echo "=== all stages passed in $(( $(date +%s) - total ))s"
