#!/usr/bin/env bash
# Runs the shell blocks of Markdown documents that a reader would type, as
# written. A shell block is a fence opened with ```sh, ```bash or ```shell
# at the start of a line; the line right before its fence marks it:
#   <!-- runnable -->                 it runs
#   <!-- not runnable: REASON -->     it does not, for REASON (said in the
#                                     document beside the block)
# In a document with any mark, every shell block must be marked: an
# unmarked one fails, named by its line, as does a mark of another form. A
# document with no mark at all is not checked yet: it is named, with its
# count of shell blocks, and passes.
# Each runnable block runs in `bash -euo pipefail` from the current folder,
# in document order, with the caller's environment (the caller chooses HOME
# and PATH); the first that fails stops the run, with its output.
# Usage: run_blocks.sh DOC.md...
set -euo pipefail
(($#)) || { echo "usage: run_blocks.sh DOC.md..." >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for doc in "$@"; do
  [[ -f $doc ]] || { echo "$doc: no such document" >&2; exit 1; }
  blocks=$work/$(basename "$doc" .md)
  mkdir -p "$blocks"
  # One file per shell block, NNN.LINE.KIND, KIND run, skip or unmarked;
  # a skipped block's reason in NNN.LINE.skip.
  awk -v dir="$blocks" '
    function mark_of(line) {
      if (line ~ /^<!-- runnable -->$/) return "run"
      if (line ~ /^<!-- not runnable: *[^ ].*-->$/) return "skip"
      if (line ~ /^<!-- (not )?runnable/) return "bad"
      return "unmarked"
    }
    !inside && /^```(sh|bash|shell)[ \t]*$/ {
      n++; kind = mark_of(previous)
      file = sprintf("%s/%03d.%d.%s", dir, n, NR, kind)
      printf "" > file
      if (kind == "skip") { reason = previous; sub(/^<!-- not runnable: */, "", reason); sub(/ *-->$/, "", reason); print reason > file }
      inside = (kind == "skip" || kind == "bad" || kind == "unmarked") ? 2 : 1
      previous = ""; next
    }
    !inside && /^```/ { other = 1; inside = 3; previous = ""; next }
    inside && /^```[ \t]*$/ { if (inside != 3) close(file); inside = 0; previous = ""; next }
    inside == 1 { print > file }
    !inside { previous = $0 }
    END { if (inside) { print FILENAME ": a block is not closed" > "/dev/stderr"; exit 1 } }
  ' "$doc"
  shopt -s nullglob
  all=("$blocks"/*)
  marked=("$blocks"/*.run "$blocks"/*.skip "$blocks"/*.bad)
  shopt -u nullglob
  if ((${#all[@]} == 0)); then
    echo "$doc: no shell blocks"
    continue
  fi
  if ((${#marked[@]} == 0)); then
    echo "$doc: not checked yet: none of its ${#all[@]} shell blocks is marked"
    continue
  fi
  ran=0 skipped=0
  for block in "${all[@]}"; do
    base=$(basename "$block")
    line=${base#*.}
    line=${line%%.*}
    case $base in
      *.unmarked)
        echo "$doc:$line: a shell block without <!-- runnable --> or <!-- not runnable: REASON --> before it" >&2
        status=1 ;;
      *.bad)
        echo "$doc:$line: a mark that is neither <!-- runnable --> nor <!-- not runnable: REASON -->" >&2
        status=1 ;;
      *.skip)
        skipped=$((skipped + 1)) ;;
      *.run)
        if ! bash -euo pipefail "$block" >"$block.out" 2>"$block.err" </dev/null; then
          echo "$doc:$line: the block failed:" >&2
          sed 's/^/    /' "$block" >&2
          echo "  its output:" >&2
          tail -n 40 "$block.out" "$block.err" >&2
          exit 1
        fi
        ran=$((ran + 1)) ;;
    esac
  done
  echo "$doc: $ran blocks run, $skipped marked not runnable"
done
exit "$status"
