#!/usr/bin/env bash
# The guides' shell blocks, as a reader types them: every block of
# docs/python.md, docs/development.md and docs/fuzzing.md marked
# "<!-- runnable -->" runs from the top of the tree, with an empty HOME
# (what a block installs there goes away); every other shell block must be
# marked not runnable, with its reason (tests/docs/run_blocks.sh). The
# blocks reuse the builds of the earlier stages (build/windows,
# build/fuzz) when they are there.
set -euo pipefail
cd "$(dirname "$0")/../.."
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
start=$(date +%s)
# The guides start where the README leaves a reader: after its run command,
# whose build (build/run) docs/python.md installs from.
bash scripts/run.sh >/dev/null
HOME=$home bash tests/docs/run_blocks.sh docs/python.md docs/development.md docs/fuzzing.md
echo "docs stage: $(( $(date +%s) - start ))s"
