#!/usr/bin/env bash
# The run command: builds the filter and the reference host if needed,
# then prints the text of an example fields file. Arguments, when given,
# go to fieldsdump instead (for instance: --format json examples/utf8.fields).
set -euo pipefail
cd "$(dirname "$0")/.."

log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake --preset linux && cmake --build --preset linux --target fieldsdump fieldsfilter; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "run.sh: the build failed" >&2
  exit 1
fi

if (($#)); then
  exec build/linux/bin/fieldsdump "$@"
fi
exec build/linux/bin/fieldsdump examples/plain.fields
