#!/usr/bin/env bash
# fieldsdump as a process: a run killed part-way by SIGINT, SIGTERM,
# SIGHUP or SIGKILL leaves only complete outputs and older ones untouched
# (and the first three say how many were complete),
# over older outputs and into an empty folder; a later run
# removes what a dead run left; failed writes and an unusable TMPDIR are
# told with the file and the reason.
#   process_test.sh FIELDSDUMP EXAMPLES_DIR
set -uo pipefail
set -m  # background runs keep SIGINT (without job control bash ignores it in them)
dump=$1
examples=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A file that takes the tool a few seconds with --slice 1 (a fresh filter
# instance per paragraph), and two quick ones around it.
awk 'BEGIN { for (i = 0; i < 800000; i++) print "<p>line " i "</p>" }' >"$work/b.fields"
cp "$examples/plain.fields" "$work/a.fields"
cp "$examples/utf8.fields" "$work/c.fields"
"$dump" "$work/a.fields" >"$work/a.want" || fail "reference run of a.fields"
"$dump" "$work/c.fields" >"$work/c.want" || fail "reference run of c.fields"

# within COMMAND...: true once COMMAND succeeds, polled for ten seconds.
within() {
  for _ in $(seq 1 1000); do
    "$@" && return 0
    sleep 0.01
  done
  return 1
}
# stop PID SIGNAL LABEL: sends the signal and checks the exit status.
stop() {
  kill -s "$2" "$1"
  wait "$1"
  local status=$? want=$((128 + $(kill -l "$2")))
  [[ $status -eq $want ]] || fail "$3: exit status $status, want $want"
}

# told LABEL: the interrupted run said once how many outputs were
# complete (a, of a, b and c).
told() {
  [[ $(grep -c '^fieldsdump: interrupted: 1 of 3 outputs complete, nothing unfinished left$' "$work/err") -eq 1 ]] ||
    fail "$1: the count of complete outputs is not told: $(cat "$work/err")"
}

for signal in INT TERM HUP; do
  out=$work/out-$signal
  mkdir -p "$out"
  for n in a b c; do echo "older $n" >"$out/$n.txt"; done
  echo "mine" >"$out/notes.md"
  "$dump" --slice 1 -o "$out" "$work/a.fields" "$work/b.fields" "$work/c.fields" 2>"$work/err" &
  pid=$!
  within compgen -G "$out/b.txt.*.tmp" >/dev/null || fail "$signal: no temporary for b.txt appeared"
  stop "$pid" "$signal" "$signal"
  told "$signal"
  left=$(find "$out" -name '*.tmp')
  [[ -z $left ]] || fail "$signal: temporaries left: $left"
  # Each output is the older one or complete; b was in flight, so older.
  cmp -s "$out/a.txt" "$work/a.want" || fail "$signal: a.txt is not the complete output"
  [[ $(cat "$out/b.txt") == "older b" ]] || fail "$signal: b.txt was replaced"
  c=$(cat "$out/c.txt")
  [[ $c == "older c" ]] || cmp -s "$out/c.txt" "$work/c.want" || fail "$signal: c.txt is partial"
  [[ $(cat "$out/notes.md") == mine ]] || fail "$signal: notes.md changed"
  [[ $(ls "$out" | wc -l) -eq 4 ]] || fail "$signal: unexpected files: $(ls "$out")"
done

# The same into a folder without older outputs, where new outputs are
# written into unnamed files: b, in flight, must not appear at all. A file
# of the run's open in the folder (unnamed, or a temporary where the file
# system has none) after a.txt came says b is being written.
b_in_flight() {
  local fd link
  [[ -e $2/a.txt ]] || return 1
  for fd in /proc/"$1"/fd/*; do
    link=$(readlink "$fd" 2>/dev/null) || continue
    [[ $link == "$2/"* ]] && return 0
  done
  return 1
}
for signal in INT TERM HUP; do
  out=$work/new-$signal
  mkdir -p "$out"
  echo "mine" >"$out/notes.md"
  "$dump" --slice 1 -o "$out" "$work/a.fields" "$work/b.fields" "$work/c.fields" 2>"$work/err" &
  pid=$!
  within b_in_flight "$pid" "$out" || fail "$signal, new outputs: b.txt was not seen in flight"
  stop "$pid" "$signal" "$signal, new outputs"
  told "$signal, new outputs"
  cmp -s "$out/a.txt" "$work/a.want" || fail "$signal, new outputs: a.txt is not the complete output"
  [[ $(cat "$out/notes.md") == mine ]] || fail "$signal, new outputs: notes.md changed"
  [[ $(ls -A "$out" | tr '\n' ' ') == "a.txt notes.md " ]] || fail "$signal, new outputs: files $(ls -A "$out")"
done

# Interrupted while four workers make and name outputs side by side (half
# over older outputs, through temporaries; half new, through unnamed
# files): the count told is the count of complete outputs found, and the
# others are older or absent, never partial.
many=$work/many
mkdir -p "$many/in" "$many/out"
awk 'BEGIN { for (i = 0; i < 40000; i++) print "<p>line " i "</p>" }' >"$many/m.fields"
"$dump" "$many/m.fields" >"$many/want" || fail "reference run of m.fields"
for i in $(seq -w 0 59); do
  cp "$many/m.fields" "$many/in/m$i.fields"
  ((10#$i % 2 == 0)) && echo "older $i" >"$many/out/m$i.txt"
done
complete() { local n=0 f; for f in "$many"/out/m*.txt; do cmp -s "$f" "$many/want" && n=$((n + 1)); done; echo $n; }
"$dump" --slice 1 --jobs 4 -o "$many/out" "$many/in" 2>"$work/err" &
pid=$!
at_least() { (($(complete) >= $1)); }
within at_least 6 || fail "many: no outputs appeared"
stop "$pid" INT "many"
done_count=$(complete)
grep -q "^fieldsdump: interrupted: $done_count of 60 outputs complete, nothing unfinished left$" "$work/err" ||
  fail "many: $done_count complete outputs found, told: $(cat "$work/err")"
((done_count < 60)) || fail "many: the run ended before the interrupt"
for i in $(seq -w 0 59); do
  f=$many/out/m$i.txt
  if cmp -s "$f" "$many/want"; then continue; fi
  if ((10#$i % 2 == 0)); then
    [[ $(cat "$f") == "older $i" ]] || fail "many: m$i.txt is neither older nor complete"
  else
    [[ ! -e $f ]] || fail "many: m$i.txt is partial"
  fi
done
[[ -z $(find "$many/out" -name '*.tmp') ]] || fail "many: temporaries left: $(find "$many/out" -name '*.tmp')"

# Killed outright, a run leaves no partial output under its name either.
out=$work/new-KILL
mkdir -p "$out"
"$dump" --slice 1 -o "$out" "$work/a.fields" "$work/b.fields" 2>"$work/err" &
pid=$!
within b_in_flight "$pid" "$out" || fail "KILL: b.txt was not seen in flight"
kill -s KILL "$pid"
wait "$pid"
cmp -s "$out/a.txt" "$work/a.want" || fail "KILL: a.txt is not the complete output"
[[ $(ls -A "$out") == a.txt ]] || fail "KILL: files $(ls -A "$out")"

# Temporaries of a run that died: removed, and said once. Those of a
# running process, and names not of the tool's form, stay.
sh -c 'exit 0' &
dead=$!
wait "$dead"
out=$work/left
mkdir -p "$out"
keep=("z.txt.$$-0.tmp" "notes.txt.$dead.tmp" "w.pdf.$dead-0.tmp" "v.txt.$dead-x.tmp")
for f in "x.txt.$dead-0.tmp" "y.json.$dead-3.tmp" "${keep[@]}"; do echo partial >"$out/$f"; done
"$dump" -o "$out" "$work/a.fields" 2>"$work/err" || fail "run after a dead one: $(cat "$work/err")"
[[ $(grep -c 'removed 2 unfinished outputs of an earlier run' "$work/err") -eq 1 ]] ||
  fail "leftovers not told once: $(cat "$work/err")"
[[ ! -e $out/x.txt.$dead-0.tmp && ! -e $out/y.json.$dead-3.tmp ]] || fail "leftovers of a dead run kept"
for f in "${keep[@]}"; do [[ -e $out/$f ]] || fail "removed $f, which is not a dead run's"; done
"$dump" -o "$out" "$work/a.fields" 2>"$work/err" || fail "second run"
grep -q 'removed' "$work/err" && fail "second run speaks of leftovers: $(cat "$work/err")"

# A write that fails names the output and the reason.
if [[ -w /dev/full ]]; then
  "$dump" "$work/a.fields" >/dev/full 2>"$work/err"
  status=$?
  [[ $status -eq 1 ]] || fail "write to a full device: status $status"
  grep -q "standard output: No space left on device" "$work/err" || fail "full device: $(cat "$work/err")"
fi

# Standard input is copied into TMPDIR.
TMPDIR=$work/no-such-folder "$dump" - <"$work/a.fields" >/dev/null 2>"$work/err"
grep -q "no temporary file in '$work/no-such-folder'" "$work/err" || fail "TMPDIR ignored: $(cat "$work/err")"
mkdir -p "$work/tmp"
TMPDIR=$work/tmp "$dump" - <"$work/a.fields" >"$work/a.stdin" || fail "stdin through TMPDIR"
cmp -s "$work/a.stdin" "$work/a.want" || fail "stdin output differs"
[[ -z $(ls -A "$work/tmp") ]] || fail "scratch files left in TMPDIR: $(ls -A "$work/tmp")"

# json keeps a long document's texts in scratch files there too.
TMPDIR=$work/no-such-folder "$dump" -f json "$work/b.fields" >"$work/b.json" 2>"$work/err"
status=$?
[[ $status -eq 1 ]] || fail "json without a scratch folder: status $status"
grep -q "b.fields': cannot make a scratch file in '$work/no-such-folder': No such file or directory" "$work/err" ||
  fail "json without a scratch folder: $(cat "$work/err")"

((failures == 0)) && echo "ok" || exit 1
