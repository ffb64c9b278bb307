#!/usr/bin/env bash
# run_blocks.sh on small documents: what runs, what is skipped, and what
# fails the run (an unmarked block, a mark without a reason, a failing
# block).
#   run_blocks_test.sh RUN_BLOCKS
set -uo pipefail
runner=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fence='```'

# case NAME STATUS PATTERN: writes doc NAME.md from standard input, runs the
# runner on it, and wants the exit status and a line of output matching
# PATTERN.
case_() {
  local name=$1 want=$2 pattern=$3 got
  cat >"$name.md"
  bash "$runner" "$name.md" >"$name.out" 2>&1
  got=$?
  if [[ $got != "$want" ]] || ! grep -qE -- "$pattern" "$name.out"; then
    echo "FAIL: $name: status $got (want $want), output:" >&2
    sed 's/^/    /' "$name.out" >&2
    failures=$((failures + 1))
  fi
}

case_ marked 0 '^marked.md: 2 blocks run, 1 marked not runnable$' <<DOC
<!-- runnable -->
${fence}sh
echo one >>ran.txt
${fence}

<!-- not runnable: it would take an hour -->
${fence}bash
echo skipped >>ran.txt
${fence}

${fence}python
print("not a shell block")
${fence}

<!-- runnable -->
${fence}bash
echo two >>ran.txt
${fence}
DOC
[[ $(cat ran.txt 2>/dev/null | tr '\n' ' ') == "one two " ]] || { echo "FAIL: marked: ran $(cat ran.txt)" >&2; failures=$((failures + 1)); }

case_ unmarked 1 '^unmarked.md:7: a shell block without' <<DOC
<!-- runnable -->
${fence}sh
true
${fence}

A mark must be on the line right before the fence:
${fence}sh
true
${fence}
DOC

case_ no-reason 1 '^no-reason.md:2: a mark that is neither' <<DOC
<!-- not runnable -->
${fence}sh
true
${fence}
DOC

case_ failing 1 'the block failed' <<DOC
<!-- runnable -->
${fence}sh
false
touch after
${fence}
DOC
[[ -e after ]] && { echo "FAIL: failing: the block went on after its failure" >&2; failures=$((failures + 1)); }

case_ pipe 1 'the block failed' <<DOC
<!-- runnable -->
${fence}sh
false | cat
${fence}
DOC

case_ none 0 '^none.md: not checked yet: none of its 2 shell blocks is marked$' <<DOC
${fence}sh
false
${fence}
${fence}sh
false
${fence}
DOC

case_ unclosed 1 'a block is not closed' <<DOC
<!-- runnable -->
${fence}sh
true
DOC

((failures == 0)) && echo "ok" || exit 1
