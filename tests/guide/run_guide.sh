#!/usr/bin/env bash
# Installs the build into a fresh prefix and follows the host guide with
# nothing else: every marked code block of the guide, as written there.
#   <!-- test: file NAME -->  the next fenced block is the file NAME
#   <!-- test: run -->        the next fenced block runs (bash, in the work
#                             folder, PREFIX and SOURCE set)
#   <!-- test: output -->     the next fenced block is what the last run's
#                             last command printed: the end of its standard
#                             output (builds print before it)
# Then checks what the guide does not show: the installed tree, the CMake
# package's version check, and the installed fieldsdump.
# Usage: run_guide.sh BUILD_DIR SOURCE_DIR WORK_DIR
set -euo pipefail
build=$1 source=$2 work=$3
guide=$source/docs/host-guide.md

rm -rf "$work"
mkdir -p "$work/blocks"
export PREFIX=$work/prefix SOURCE=$source

# An instrumented build: `cc` and `c++` (which the blocks and CMake call)
# become the build's compilers with its instrumentation flags.
if [[ -n ${FF_GUIDE_FLAGS:-} ]]; then
  mkdir -p "$work/bin"
  # The C link flags only where the call links (no -c, -E or -S).
  cat >"$work/bin/cc" <<WRAP
#!/bin/sh
link="$FF_GUIDE_C_LINK_FLAGS"
for a in "\$@"; do case \$a in -c|-E|-S) link= ;; esac; done
exec $FF_GUIDE_CC "\$@" $FF_GUIDE_FLAGS \$link
WRAP
  printf '#!/bin/sh\nexec %s "$@" %s\n' "$FF_GUIDE_CXX" "$FF_GUIDE_FLAGS" >"$work/bin/c++"
  chmod +x "$work/bin/cc" "$work/bin/c++"
  export PATH=$work/bin:$PATH CC=$work/bin/cc CXX=$work/bin/c++
fi
cmake --install "$build" --prefix "$PREFIX" >/dev/null

awk -v dir="$work/blocks" '
  /^<!-- test: (file|run|output)/ { kind = $3; name = $4; pending = 1; next }
  pending && /^```/ { pending = 0; inside = 1; n++
                      out = sprintf("%s/%03d.%s", dir, n, kind)
                      if (kind == "file") out = out "." name
                      printf "" > out; next }
  inside && /^```/ { inside = 0; close(out); next }
  inside { print > out }
  END { if (pending || inside) { print "an unclosed test block" > "/dev/stderr"; exit 1 } }
' "$guide"

count=0
last=""
cd "$work"
for block in blocks/*; do
  base=${block#blocks/}
  kind=${base#*.}
  case $kind in
    file.*)
      cp "$block" "${kind#file.}"
      ;;
    run)
      last=$work/$base.stdout
      if ! bash -euo pipefail "$block" >"$last" 2>"$work/$base.stderr"; then
        echo "guide block $base failed:" >&2
        cat "$block" "$last" "$work/$base.stderr" >&2
        exit 1
      fi
      count=$((count + 1))
      ;;
    output)
      lines=$(wc -l <"$block")
      if [[ -z $last ]] || ! tail -n "$lines" "$last" | cmp -s "$block" -; then
        echo "guide block $base: the run before it printed something else:" >&2
        diff "$block" "${last:-/dev/null}" >&2 || true
        exit 1
      fi
      ;;
  esac
done
if ((count < 1)); then
  echo "no runnable blocks found in $guide" >&2
  exit 1
fi

# The installed tree: the headers under the project's own names.
for f in include/fieldsfilter.h include/fieldsfilter.hpp include/fieldsfilter_properties.h \
         include/fieldsfilter/hostutil.h lib/pkgconfig/fieldsfilter.pc lib/pkgconfig/fieldsfilter-hostutil.pc \
         share/doc/fieldsfilter/LICENSE share/doc/fieldsfilter/CHANGELOG.md; do
  [[ -f $PREFIX/$f ]] || { echo "not installed: $f" >&2; exit 1; }
done
[[ ! -e $PREFIX/include/platform ]] || { echo "include/platform is installed" >&2; exit 1; }

# The package's version file refuses another major version.
mkdir -p wrong-major
cat >wrong-major/CMakeLists.txt <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(wrong_major LANGUAGES NONE)
find_package(fieldsfilter 2 CONFIG REQUIRED)
CMAKE
if cmake -S wrong-major -B wrong-major/build -DCMAKE_PREFIX_PATH="$PREFIX" >/dev/null 2>&1; then
  echo "find_package(fieldsfilter 2) was accepted" >&2
  exit 1
fi

# The installed tool finds the installed library by itself.
"$PREFIX/bin/fieldsdump" mail.fields | cmp - text.txt
echo "host guide: $count command blocks run against the installed package"
