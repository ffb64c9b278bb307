#!/usr/bin/env bash
# The release: scripts/release.sh makes every artefact into dist/, then each
# is tried where a user would put it, with nothing of the source tree but
# the hosts' sources (the host guide's C host, examples/text_host.cpp) and
# the examples with their expected outputs (tests/tool/golden):
#   SHA256SUMS  lists every artefact, and the sums hold;
#   .deb        its control data; installed with dpkg into a scratch root,
#               fieldsdump run, the C host built with pkg-config and with
#               CMake (and the C++ host with CMake) against what it
#               installed; removed again, leaving nothing;
#   tarball     unpacked anywhere, its fieldsdump finds its library;
#   zip         extracted into an empty folder: fieldsdump.exe under Wine
#               on the examples, the C and C++ hosts built with mingw
#               against the zip's headers and import libraries (and the C
#               host against an import library made from the .def) and run
#               under Wine from its bin folder; the public C header
#               compiled as MSVC would (clang, x86_64-pc-windows-msvc);
#   wheel       installed with --no-index into a fresh venv, the Python
#               tests run against it;
#   sdist       built into a wheel offline, installed, and read with.
# It reuses build/linux and build/windows of the earlier stages.
set -euo pipefail
cd "$(dirname "$0")/../.."
tree=$PWD
t0=$(date +%s)
bash scripts/release.sh >/dev/null
t1=$(date +%s)
version=$(sed -n 's/^project(fieldsfilter VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
golden=$tree/tests/tool/golden
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "release: $*" >&2; exit 1; }
formats=(txt:text events:events json:json)
# Every example in every format, by FIELDSDUMP-COMMAND... (the input path
# is appended) against its golden output.
check_examples() {
  local e fmt out
  for e in "$tree"/examples/*.fields; do
    for fmt in "${formats[@]}"; do
      out=$golden/$(basename "$e" .fields).${fmt%%:*}
      [[ -f $out ]] || continue
      "$@" -f "${fmt#*:}" "$e" | cmp -s - "$out" || fail "$* -f ${fmt#*:} $(basename "$e") differs from $out"
    done
  done
}

# The sdist's wheel takes a minute of compiling: it builds in the
# background while the rest runs.
mkdir -p "$work/sdist-wheel"
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
(cd "$work/sdist-wheel" && env -u FIELDSFILTER_LIBRARY FIELDSFILTER_JOBS=6 "$work/venv/bin/python" -m pip wheel -q \
  --no-build-isolation --no-index --no-deps -w "$work/sdist-wheel" "$tree/dist/fieldsfilter-$version.tar.gz" \
  >"$work/sdist-wheel.log" 2>&1) &
pids+=($!)

# --- SHA256SUMS
(cd dist && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not hold"
diff <(cd dist && ls | grep -vx SHA256SUMS) <(awk '{print $2}' dist/SHA256SUMS | sort) ||
  fail "SHA256SUMS does not list every artefact"

# The hosts: the host guide's C host with its CMakeLists.txt, and the
# example C++ host.
hosts=$work/hosts
mkdir -p "$hosts"
for name in minimal_host.c CMakeLists.txt; do
  awk -v want="<!-- test: file $name -->" '
    $0 == want { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' docs/host-guide.md >"$hosts/$name"
  [[ -s $hosts/$name ]] || fail "docs/host-guide.md has no block $name"
done
cp examples/text_host.cpp "$hosts/"

# --- .deb: control data, dependencies met by this machine's packages
deb=dist/fieldsfilter_${version}_amd64.deb
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == fieldsfilter && $(field Version) == "$version" && $(field Architecture) == amd64 ]] ||
  fail "control data: $(dpkg-deb -f "$deb")"
[[ -n $(field Maintainer) && -n $(field Description) ]] || fail "no maintainer or description"
depends=$(field Depends)
for lib in libc6 libstdc++6; do grep -q "\(^\|, \)$lib\b" <<<"$depends" || fail "Depends lacks $lib: $depends"; done
IFS=',' read -r -a deps <<<"$depends"
for d in "${deps[@]}"; do
  read -r name op want <<<"${d//[()]/}"
  have=$(dpkg-query -W -f='${Version}\n' "$name" 2>/dev/null | head -n 1)
  [[ -n $have ]] || fail "the dependency $name is not installed here"
  [[ -z ${op:-} ]] || dpkg --compare-versions "$have" "$op" "$want" || fail "$name $have is not $op $want"
done

# Installed by dpkg into a scratch root (its own database; the system's
# libraries stand in for the dependencies there). The maintainer scripts
# run outside the root, with ldconfig recorded instead of run.
root=$work/root
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info" "$root/var/log" "$work/fake-bin"
touch "$root/var/lib/dpkg/status"
printf '#!/bin/sh\necho ldconfig >>"%s/ldconfig.log"\n' "$work" >"$work/fake-bin/ldconfig"
chmod +x "$work/fake-bin/ldconfig"
in_root() { PATH=$work/fake-bin:$PATH dpkg --root="$root" --force-not-root --force-script-chrootless "$@" >/dev/null; }
in_root --force-depends -i "$deb" 2>/dev/null
[[ $(dpkg-query --root="$root" -W -f='${Status}' fieldsfilter) == "install ok installed" ]] || fail "dpkg did not install it"
grep -qx ldconfig "$work/ldconfig.log" || fail "the package's postinst did not run ldconfig"
usr=$root/usr
for f in bin/fieldsdump lib/libfieldsfilter.so lib/libhostutil.so include/fieldsfilter.h include/fieldsfilter.hpp \
         include/fieldsfilter_properties.h include/fieldsfilter/hostutil.h lib/pkgconfig/fieldsfilter.pc \
         lib/pkgconfig/fieldsfilter-hostutil.pc lib/cmake/fieldsfilter/fieldsfilterConfig.cmake \
         share/man/man1/fieldsdump.1 share/bash-completion/completions/fieldsdump \
         share/doc/fieldsfilter/LICENSE share/doc/fieldsfilter/README.md; do
  [[ -f $usr/$f ]] || fail "the .deb does not install /usr/$f"
done
check_examples "$usr/bin/fieldsdump"
[[ $("$usr/bin/fieldsdump" --version | head -n 1) == "fieldsdump $version, built "* ]] || fail "fieldsdump --version"
MANWIDTH=80 man -l "$usr/share/man/man1/fieldsdump.1" 2>/dev/null | grep "fieldsfilter $version" >/dev/null ||
  fail "the manual page does not render with the version"
# shellcheck source=/dev/null
[[ $(source "$usr/share/bash-completion/completions/fieldsdump" && COMP_WORDS=(fieldsdump -f "") COMP_CWORD=2 &&
     _fieldsdump && echo "${COMPREPLY[*]}") == "text events json" ]] || fail "the installed completion"

# The C host with pkg-config, which sees only the scratch root's files.
cd "$hosts"
export PKG_CONFIG_LIBDIR=$usr/lib/pkgconfig
[[ $(pkg-config --modversion fieldsfilter) == "$version" ]] || fail "pkg-config --modversion"
[[ $(pkg-config --variable=includedir fieldsfilter) -ef $usr/include ]] || fail "pkg-config points elsewhere"
cc -std=c99 -Wall -Wextra -Wpedantic -Wconversion -Werror -o minimal_host minimal_host.c \
  $(pkg-config --cflags --libs fieldsfilter fieldsfilter-hostutil) -Wl,-rpath,"$usr/lib"
ldd ./minimal_host | grep "=> $usr/lib/libfieldsfilter.so" >/dev/null || fail "the pkg-config host does not load the root's library"
./minimal_host "$tree/examples/plain.fields" 2 | cmp - "$golden/plain.txt" || fail "the pkg-config host's text"
unset PKG_CONFIG_LIBDIR
# With CMake: the C host (the guide's CMakeLists.txt) and the C++ host.
cmake -S . -B build-c -G Ninja -DCMAKE_PREFIX_PATH="$usr" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
cmake --build build-c >/dev/null
[[ $(sed -n 's/^fieldsfilter_DIR:PATH=//p' build-c/CMakeCache.txt) -ef $usr/lib/cmake/fieldsfilter ]] ||
  fail "CMake found another fieldsfilter package"
build-c/minimal_host "$tree/examples/utf8.fields" | cmp - "$golden/utf8.txt" || fail "the CMake C host's text"
cmake -S "$tree/examples" -B build-cxx -G Ninja -DCMAKE_PREFIX_PATH="$usr" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
cmake --build build-cxx >/dev/null
build-cxx/text_host "$tree/examples/many.fields" many.txt --resume
cmp many.txt "$golden/many.txt" || fail "the CMake C++ host's text"
cd "$tree"
# Removed again: nothing of it is left.
in_root -r fieldsfilter
[[ ! -e $usr ]] || fail "removing the package left: $(find "$usr" | head)"

# --- tarball: unpacked anywhere, its tool runs with its own library.
mkdir -p "$work/tarball"
tar -xzf "dist/fieldsfilter-$version-linux-x86_64.tar.gz" -C "$work/tarball"
tarball=$work/tarball/fieldsfilter-$version-linux-x86_64
check_examples "$tarball/bin/fieldsdump"
t2=$(date +%s)

# --- zip: extracted into an empty folder, used from there under Wine.
source scripts/ci/wine-env.sh
mingw=x86_64-w64-mingw32
mkdir -p "$work/zip"
(cd "$work/zip" && unzip -q "$tree/dist/fieldsfilter-$version-windows-x86_64.zip")
cp -r examples "$work/zip/"  # the user's files, beside the folder
zip=$work/zip/fieldsfilter-$version-windows-x86_64
for f in bin/fieldsfilter.dll bin/hostutil.dll bin/fieldsdump.exe include/fieldsfilter.h include/fieldsfilter.hpp \
         include/fieldsfilter_properties.h include/fieldsfilter/hostutil.h lib/libfieldsfilter.dll.a \
         lib/libhostutil.dll.a lib/fieldsfilter.def LICENSE README.md CHANGELOG.md docs/host-guide.md; do
  [[ -f $zip/$f ]] || fail "the zip has no $f"
done
# The .def exports exactly the names of cmake/exports.txt.
diff <(sed -n '/^EXPORTS/,$p' "$zip/lib/fieldsfilter.def" | sed '1d; s/^ *//; s/ .*//' | sort) \
     <(grep -oE '^[A-Za-z_][A-Za-z0-9_]*' cmake/exports.txt | sort) || fail "the .def's names are not those of cmake/exports.txt"
cd "$zip/bin"
check_examples "$wine" fieldsdump.exe
# The C host against the shipped import libraries, and against one made
# from the .def (as an MSVC host's `lib /def:` makes it); the C++ host.
"$mingw-dlltool" -d ../lib/fieldsfilter.def -l "$work/fromdef.dll.a"
for lib in ../lib/libfieldsfilter.dll.a "$work/fromdef.dll.a"; do
  "$mingw-gcc-posix" -std=c99 -Wall -Wextra -Wpedantic -Wconversion -Werror -I../include -o minimal_host.exe \
    "$hosts/minimal_host.c" "$lib" -L../lib -lhostutil -static-libgcc
  "$wine" minimal_host.exe ../../examples/plain.fields 1 | tr -d '\r' | cmp - "$golden/plain.txt" ||
    fail "the mingw C host (linked with $(basename "$lib")) under Wine"
done
"$mingw-g++-posix" -std=c++17 -Wall -Wextra -Wpedantic -Wconversion -Werror -I../include -o text_host.exe \
  "$hosts/text_host.cpp" ../lib/libfieldsfilter.dll.a -static  # -static: the C++ runtime inside
"$wine" text_host.exe ../../examples/utf8.fields utf8.txt --resume
cmp utf8.txt "$golden/utf8.txt" || fail "the mingw C++ host under Wine"
cd "$tree"
# MSVC mode: the shipped C headers as cl.exe's C and C++ would take them.
printf '#include "fieldsfilter.h"\n#include "fieldsfilter_properties.h"\n#include "fieldsfilter/hostutil.h"\nint main(void) { FilterProc *p = VwAllocProc(); if (p) VwFreeProc(p); return 0; }\n' >"$work/msvc.c"
for lang in c c++; do
  clang-14 --target=x86_64-pc-windows-msvc -fsyntax-only -x "$lang" -Wall -Wextra -Wpedantic -Werror \
    -I"$zip/include" "$work/msvc.c" || fail "the C header in MSVC mode ($lang)"
done
t3=$(date +%s)

# --- wheel: into the fresh venv, offline; the tests run against it (the
# tarball's fieldsdump as the reference), from a folder where the source
# package cannot be imported.
venv=$work/venv
"$venv/bin/pip" install -q --no-index --no-deps "dist/fieldsfilter-$version"-*.whl
mkdir -p "$work/pytest"
cd "$work/pytest"
where=$("$venv/bin/python" -c 'import fieldsfilter; print(fieldsfilter.__file__, fieldsfilter.__version__)')
[[ $where == "$venv/"*" $version" ]] || fail "the venv imports $where"
FIELDSDUMP=$tarball/bin/fieldsdump "$venv/bin/python" -m pytest -q -p no:cacheprovider -n 4 "$tree/python/tests" |
  tail -n 1
cd "$tree"
t4=$(date +%s)

# --- sdist: its wheel (built from it alone, the library included),
# installed into another venv and read with.
wait "${pids[0]}" || { cat "$work/sdist-wheel.log"; fail "the sdist did not build a wheel"; }
wheel=$(ls "$work/sdist-wheel"/fieldsfilter-"$version"-*.whl)
contents=$(/usr/bin/python3 -m zipfile -l "$wheel")
for f in fieldsfilter/libfieldsfilter.so fieldsfilter/libhostutil.so fieldsfilter/_native; do
  grep -q "$f" <<<"$contents" || fail "the sdist's wheel has no $f"
done
/usr/bin/python3 -m venv --system-site-packages "$work/venv2"
"$work/venv2/bin/pip" install -q --no-index --no-deps "$wheel"
(cd "$work" && "$work/venv2/bin/python" -c \
  'import sys, fieldsfilter; sys.stdout.write(fieldsfilter.read(sys.argv[1]).to_json())' "$tree/examples/many.fields") |
  cmp - "$golden/many.json" || fail "the sdist's wheel reads otherwise"
t5=$(date +%s)

(cd dist && ls -l --time-style=+ -- * | awk '{print $5, $6}')
echo "release stage: artefacts $((t1 - t0))s, deb and tarball $((t2 - t1))s, zip $((t3 - t2))s," \
  "wheel tests $((t4 - t3))s, sdist $((t5 - t4))s more"
