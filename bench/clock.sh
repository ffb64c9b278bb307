#!/usr/bin/env bash
# The clock of the filter against the floor on every corpus, for the
# Linux library and for the Windows DLL under Wine against the floor built
# for Windows, beside the instructions and the simulated branch
# mispredictions per byte (bench/callgrind.sh).
#
# The alternating method, timing by timing: the Linux build and the
# Windows build each run as a server (`fields_bench --serve`, both pinned
# to the same core) and the script asks them in turn. A round visits every
# corpus once, and on each corpus takes four timings back to back: the
# floor and the filter of one build, then of the other (which build and
# which contender go first changes from corpus to corpus and from round to
# round). A timing is the mean of the reads made in at least MIN_TIME
# seconds (at least one read). So the four timings of a corpus, within
# about a quarter of a second, meet the machine in the same state: on a
# shared machine the speed of this code moves in steps that last seconds,
# and not by the same factor for the filter and the floor, so two ratios
# taken at different moments differ by more than 5 % on their own.
#
# The rounds are split into sessions (SESSIONS, default 10), each with new
# server processes. On this kind of machine every contender, the floor
# included, runs at one of two or three discrete speeds (the floor 1.13,
# 1.36 or 1.58 ns/B on the same corpus), chosen anew by chance for a new
# process and now and then within one, and not the same for two
# contenders at the same moment; the filter gets its fast speed in about
# one process in ten. Hence many short timings in many processes: with
# the defaults each contender has 40 chances on each corpus, spread over
# the whole run, to show its fast speed.
#
# A contender's figure is its best timing over all rounds; filter/floor
# and the DLL/.so ratio are taken from those. Beside each the spread of
# the same ratio taken round by round (median and least-most), which is
# the noise of one round. The script also checks that the core was quiet:
# before the run, how busy it was without us, and for every round, the
# share of the core that other processes took (the core's busy time less
# the servers' CPU time; Wine's own helper processes count as others);
# rounds where it exceeds FOREIGN_MAX % are left out and named.
#
#   bash bench/clock.sh [MB]               (default 16 MB per corpus)
# Environment: ROUNDS (default 40), SESSIONS (default 10), MIN_TIME
# (default 0.02), CORE (the core to pin to, default the last one; "auto"
# the least busy of the upper half of the cores; "none" runs unpinned), SHAPES (corpora, default all), NO_WINDOWS=1 (Linux only), FOREIGN_MAX (default
# 5), CG_MB (slice for callgrind, default 4), CALLGRIND_TABLE=FILE (the
# output of an earlier bench/callgrind.sh run in place of a new one),
# TIMES=FILE (keeps the raw timings: "build round contender corpus ns/B",
# and "foreign round percent"), LINUX_DIR, WINDOWS_DIR (build trees to
# take fields_bench from as they are, in place of building the presets
# bench and bench-windows: an older build beside the current one).
set -euo pipefail
cd "$(dirname "$0")/.."
mb="${1:-16}"
rounds="${ROUNDS:-40}"
sessions="${SESSIONS:-10}"
(( sessions >= 1 )) || sessions=1
(( sessions <= rounds )) || sessions=$rounds
min_time="${MIN_TIME:-0.02}"
foreign_max="${FOREIGN_MAX:-5}"
linux="${LINUX_DIR:-build/bench}"
windows="${WINDOWS_DIR:-build/bench-windows}"

if [[ -z "${LINUX_DIR:-}" ]]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target fields_bench >/dev/null
fi
builds=(linux)
if [[ -z "${NO_WINDOWS:-}" ]]; then
  if [[ -z "${WINDOWS_DIR:-}" ]]; then
    cmake --preset bench-windows >/dev/null
    cmake --build --preset bench-windows --target fields_bench >/dev/null
  fi
  source bench/wine_env.sh
  wine_env "$windows"
  builds+=(windows)
fi

# CORE=auto: the least busy over two seconds of the upper half of the
# cores (the lower half being where builds go on a shared machine).
least_busy_core() {
  local n c
  n=$(nproc)
  grep -E '^cpu[0-9]+ ' /proc/stat >"$tmp/stat0"
  sleep 2
  grep -E '^cpu[0-9]+ ' /proc/stat | paste "$tmp/stat0" - | awk -v from=$((n / 2)) '
    { c = substr($1, 4) + 0; if (c < from) next
      h = NF / 2; busy = 0
      for (i = 2; i <= h; i++) if (i != 5 && i != 6) busy += $(i + h) - $i
      if (best == "" || busy < least) { least = busy; best = c } }
    END { print best }'
}

tmp="$(mktemp -d)"
pin=()
core="${CORE:-}"
if [[ "$core" != none ]] && command -v taskset >/dev/null; then
  [[ -n "$core" ]] || core=$(( $(nproc) - 1 ))
  [[ "$core" != auto ]] || core=$(least_busy_core)
  pin=(taskset -c "$core")
else
  core=none
fi

pids=() ask=() hear=()
cleanup() {
  ((${#pids[@]})) && stop_servers 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
if [[ -n "${CALLGRIND_TABLE:-}" ]]; then
  cp "$CALLGRIND_TABLE" "$tmp/callgrind"
else
  SHAPES="${SHAPES:-}" BUILD_DIR="$linux" KEEP= bash bench/callgrind.sh "${CG_MB:-4}" >"$tmp/callgrind"
fi
read -r -a shapes <<<"${SHAPES:-$("$linux/bin/fields_bench" --list | cut -f1 | tr '\n' ' ')}"

# Busy ticks (1/100 s) of the core, all CPUs when not pinned; and the CPU
# ticks of the servers.
core_busy() {
  local line
  line=$(grep "^cpu${core/none/} " /proc/stat)
  awk '{ print $2 + $3 + $4 + $7 + $8 + $9 }' <<<"$line"
}
servers_cpu() {
  local p sum=0
  for p in "${pids[@]}"; do
    [[ -r /proc/$p/stat ]] && sum=$((sum + $(sed 's/.*) //' "/proc/$p/stat" | awk '{ print $12 + $13 }')))
  done
  echo "$sum"
}
now() { date +%s.%N; }

b0=$(core_busy); t0=$(now); sleep 1
quiet=$(awk -v b="$(( $(core_busy) - b0 ))" -v t="$(awk -v a="$t0" -v z="$(now)" 'BEGIN { print z - a }')" \
  'BEGIN { printf "%.0f", b / t }')
load=$(cut -d' ' -f1-3 /proc/loadavg)

# The servers, each on a pair of FIFOs: ask[i] to write to, hear[i] to
# read. A new pair of servers (new processes, so new addresses for the
# corpora, the buffers and the stack) for each session.
args=(--serve --contenders=floor,filter --corpus_mb="$mb" --shapes="$(IFS=,; echo "${shapes[*]}")")
start_servers() {
  local i line
  pids=() ask=() hear=()
  for i in "${!builds[@]}"; do
    rm -f "$tmp/in$i" "$tmp/out$i"
    mkfifo "$tmp/in$i" "$tmp/out$i"
    if [[ ${builds[$i]} == linux ]]; then
      "${pin[@]}" "$linux/bin/fields_bench" "${args[@]}" <"$tmp/in$i" >"$tmp/out$i" &
    else
      WINELOADER=$wine "${pin[@]}" "$wine" "$windows_bench" "${args[@]}" <"$tmp/in$i" >"$tmp/out$i" &
    fi
    pids+=($!)
    exec {fd}>"$tmp/in$i"; ask+=("$fd")
    exec {fd}<"$tmp/out$i"; hear+=("$fd")
    while read -r line <&"${hear[$i]}"; do
      [[ ${line%$'\r'} == ready ]] && break
    done
  done
}
stop_servers() {
  local fd
  for fd in "${ask[@]}" "${hear[@]}"; do exec {fd}>&-; done
  wait "${pids[@]}"
  pids=() ask=() hear=()
}

# One timing: "build round contender corpus ns/B".
timing() {  # build-index round contender corpus
  local line
  echo "$3/$4 $min_time" >&"${ask[$1]}"
  read -r line <&"${hear[$1]}"
  line=${line%$'\r'}
  [[ $line == "$3/$4 "* ]] || { echo "clock.sh: ${builds[$1]} answered '$line'" >&2; exit 1; }
  echo "${builds[$1]} $2 $3 $4 ${line##* }" >>"$tmp/times"
}

nb=${#builds[@]}
session=0
for ((r = 1; r <= rounds; r++)); do
  # Round r belongs to session ceil(r * sessions / rounds).
  if (( (r * sessions + rounds - 1) / rounds != session )); then
    ((session)) && stop_servers
    session=$(( (r * sessions + rounds - 1) / rounds ))
    start_servers
  fi
  b0=$(core_busy); c0=$(servers_cpu); t0=$(now)
  for i in "${!shapes[@]}"; do
    first=$(( (r + i) % nb )); swap=$(( (r / 2 + i) % 2 ))
    for ((k = 0; k < nb; k++)); do
      b=$(( (first + k) % nb ))
      if ((swap)); then timing "$b" "$r" filter "${shapes[$i]}"; timing "$b" "$r" floor "${shapes[$i]}"
      else timing "$b" "$r" floor "${shapes[$i]}"; timing "$b" "$r" filter "${shapes[$i]}"; fi
    done
  done
  if [[ $core != none ]]; then
    awk -v r="$r" -v b="$(( $(core_busy) - b0 ))" -v c="$(( $(servers_cpu) - c0 ))" \
      -v t="$(awk -v a="$t0" -v z="$(now)" 'BEGIN { print z - a }')" \
      'BEGIN { f = (b - c) / t; printf "foreign %d %.1f\n", r, f < 0 ? 0 : f }' >>"$tmp/times"
  fi
done
stop_servers
[[ -n "${TIMES:-}" ]] && cp "$tmp/times" "$TIMES"

echo "clock: $rounds rounds in $sessions sessions, timings of >= ${min_time}s, ${mb} MB per corpus, builds ${builds[*]} taking turns" \
  "on every corpus, pinned to core $core; load average before: $load, after: $(cut -d' ' -f1-3 /proc/loadavg);" \
  "$([[ $core == none ]] && echo "the machine was ${quiet}% busy (100: one core)" || echo "the core was ${quiet}% busy") without us before the run"
# Rows "build round contender corpus ns" of the timings, "foreign round
# percent" of the rounds, and the last table of callgrind.sh "| corpus |
# filter instr/B | floor instr/B | filter/floor | filter mispred/B | floor
# mispred/B |".
awk -v foreignMax="$foreign_max" -F'|' '
  FILENAME ~ /callgrind$/ {
    if (NF == 8 && $2 !~ /corpus|---/) {
      s = $2; gsub(/ /, "", s)
      cg[s] = sprintf("%.2f | %.2f | %.4f | %.4f", $3, $4, $6, $7)
    }
    next
  }
  { split($0, f, " ") }
  f[1] == "foreign" { share[f[2]] = f[3]; next }
  { build = f[1]; round = f[2]; who = f[3]; shape = f[4]; ns = f[5] + 0
    t[build, round, who, shape] = ns
    if (round > rounds) rounds = round
    if (build == "windows") win = 1
    if (!(shape in seen)) { seen[shape] = 1; order[++n] = shape }
  }
  # Sorts a[1..m] in place.
  function sort(a, m,   i, j, x) {
    for (i = 2; i <= m; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
  }
  function spread(a, m) {
    sort(a, m)
    return sprintf("%.2f (%.2f-%.2f)", m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2, a[1], a[m])
  }
  END {
    kept = 0; dropped = ""
    for (r = 1; r <= rounds; r++) {
      use[r] = !(r in share) || share[r] <= foreignMax
      if (use[r]) kept++; else dropped = dropped sprintf(" %d (%.1f %%)", r, share[r])
    }
    if (kept == 0) { for (r = 1; r <= rounds; r++) use[r] = 1; kept = rounds; dropped = dropped " (all kept: none was quiet)" }
    if (1 in share) {
      line = "other processes took of the core, round by round (%):"
      for (r = 1; r <= rounds; r++) line = line ((r in share) ? sprintf(" %.1f", share[r]) : " -")
      print line
    }
    if (dropped != "") print "rounds left out, others above " foreignMax " %:" dropped
    printf "| corpus | filter instr/B | floor instr/B | filter mispred/B | floor mispred/B |"
    printf " Linux floor ns/B | Linux filter/floor | by round |"
    if (win) printf " Windows floor ns/B | Windows filter/floor | by round | DLL/.so ratio | by round |"
    printf "\n|---|---|---|---|---|---|---|---|%s\n", win ? "---|---|---|---|---|" : ""
    for (i = 1; i <= n; i++) {
      s = order[i]
      for (b = 0; b <= win; b++) {
        name = b ? "windows" : "linux"
        best[b, "floor"] = best[b, "filter"] = 0
        m = 0
        for (r = 1; r <= rounds; r++) {
          if (!use[r]) continue
          for (w = 1; w <= 2; w++) {
            who = w == 1 ? "floor" : "filter"
            x = t[name, r, who, s]
            if (x > 0 && (best[b, who] == 0 || x < best[b, who])) best[b, who] = x
          }
          if (t[name, r, "floor", s] > 0 && t[name, r, "filter", s] > 0) {
            ratio[b, ++m] = t[name, r, "filter", s] / t[name, r, "floor", s]
            byRound[b, r] = ratio[b, m]
          }
        }
        for (k = 1; k <= m; k++) tmp[k] = ratio[b, k]
        rounds_[b] = spread(tmp, m)
        bestRatio[b] = best[b, "filter"] / best[b, "floor"]
      }
      printf "| %s | %s | %.3f | %.2f | %s |", s, (s in cg) ? cg[s] : "- | - | - | -", best[0, "floor"], bestRatio[0], rounds_[0]
      if (win) {
        m = 0
        for (r = 1; r <= rounds; r++)
          if (use[r] && (0, r) in byRound && (1, r) in byRound) tmp[++m] = byRound[1, r] / byRound[0, r]
        printf " %.3f | %.2f | %s | %.2f | %s |", best[1, "floor"], bestRatio[1], rounds_[1], bestRatio[1] / bestRatio[0], spread(tmp, m)
      }
      printf "\n"
      delete byRound
    }
  }' "$tmp/callgrind" "$tmp/times"
