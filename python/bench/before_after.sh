#!/usr/bin/env bash
# to_json() and fieldsdump -f json of two builds in turn, best of N: each
# to_json() in a process of its own (the first call, after a read), each
# fieldsdump to /dev/null; one core (CORE, default 10) for all of it.
#
#   bash python/bench/before_after.sh BEFORE AFTER FILE...
#
# BEFORE and AFTER are trees with bin/fieldsdump and python/fieldsfilter
# (built in place, as for memory_speed.py), e.g. a copy of an earlier
# commit's build/linux/bin and python/ beside this checkout. The files:
#   /usr/bin/python3 python/bench/memory_speed.py --write-files DIR
set -euo pipefail
before=$1 after=$2
shift 2
core=${CORE:-10} runs=${N:-5}
uptime
ms() { echo $(( ($2 - $1) / 1000000 )); }
for file in "$@"; do
  declare -A best=()
  for ((i = 0; i < runs; i++)); do
    for tree in "$before" "$after"; do
      t=$(PYTHONPATH="$tree/python" taskset -c "$core" /usr/bin/python3 -c '
import fieldsfilter, sys, time
d = fieldsfilter.read(sys.argv[1])
t = time.perf_counter(); d.to_json(); print(int((time.perf_counter() - t) * 1000))' "$file")
      key="$tree to_json"; [[ -z ${best[$key]:-} || $t -lt ${best[$key]} ]] && best[$key]=$t
      s=$(date +%s%N); taskset -c "$core" "$tree/bin/fieldsdump" -f json "$file" > /dev/null; e=$(date +%s%N)
      t=$(ms "$s" "$e")
      key="$tree fieldsdump"; [[ -z ${best[$key]:-} || $t -lt ${best[$key]} ]] && best[$key]=$t
    done
  done
  for what in to_json fieldsdump; do
    echo "$(basename "$file") $what: before ${best[$before $what]} ms, after ${best[$after $what]} ms"
  done
  unset best
done
uptime
