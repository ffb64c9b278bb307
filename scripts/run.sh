#!/usr/bin/env bash
# The run command. It sets itself up on its first run: installs the few
# Debian packages the build needs when they are missing, then builds the
# filter and fieldsdump in build/run (saying so, with the build's own
# progress). After that it only runs fieldsdump, rebuilding first when the
# sources changed. Without arguments it prints the text of
# examples/plain.fields; arguments go to fieldsdump instead:
#   bash scripts/run.sh -f json examples/utf8.fields
# Everything the command itself says goes to standard error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/run
say() { printf 'run.sh: %s\n' "$*" >&2; }

if command -v dpkg-query >/dev/null; then
  bash "$root/scripts/install-deps.sh" run >&2
fi

build_tool() {
  cmake --build "$build" --target fieldsdump >&2 || { say "the build failed"; exit 1; }
}
if [[ ! -f $build/build.ninja ]]; then
  say "building fieldsdump (first run, about 20 s)..."
  log=$(mktemp)
  trap 'rm -f "$log"' EXIT
  if ! (cd "$root" && cmake --preset linux -B "$build" -DFF_BUILD_TESTS=OFF) >"$log" 2>&1; then
    cat "$log" >&2
    say "configuring the build failed"
    exit 1
  fi
  build_tool
elif ! ninja -C "$build" -n fieldsdump 2>/dev/null | grep -q '^ninja: no work to do'; then
  say "rebuilding fieldsdump (the sources changed)..."
  build_tool
fi

cd "$root"
if (($#)); then
  exec "$build/bin/fieldsdump" "$@"
fi
exec "$build/bin/fieldsdump" examples/plain.fields
