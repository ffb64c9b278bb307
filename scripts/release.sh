#!/usr/bin/env bash
# Makes every release artefact into dist/, each named after the version of
# the project() line of CMakeLists.txt:
#   fieldsfilter-V-linux-x86_64.tar.gz  the installed tree (preset linux, CPack)
#   fieldsfilter_V_amd64.deb            the same, under /usr, as a Debian package
#   fieldsfilter-V-windows-x86_64.zip   the installed tree of preset windows
#   fieldsfilter-V.tar.gz               the Python sdist (with the library's sources)
#   fieldsfilter-V-cpXY-*.whl           the Python wheel, with the Linux library
#   SHA256SUMS
# It builds only what is installed, in build/linux and build/windows
# (configured when they are not), so it reuses the test builds; nothing is
# downloaded. FF_JOBS sets the build's parallel jobs (default 6).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${FF_JOBS:-6}
version=$(sed -n 's/^project(fieldsfilter VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || { echo "release.sh: no project(fieldsfilter VERSION ...) line" >&2; exit 1; }
rm -rf dist
mkdir dist

# The native packages: the installed targets built, then CPack (its
# output folder is dist/, set in cmake/Package.cmake).
for preset in linux windows; do
  [[ -f build/$preset/CMakeCache.txt ]] || cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" --target fieldsfilter hostutil fieldsdump >/dev/null
  (cd "build/$preset" && cpack >cpack.log 2>&1) || { cat "build/$preset/cpack.log" >&2; exit 1; }
done

# The Python sdist, then the wheel built from it; the wheel carries the
# Linux library of the tarball (stripped, as the packages ship it), and
# its extension is built without debug information.
stage=build/release-stage
rm -rf "$stage"
mkdir -p "$stage"
tar -xzf "dist/fieldsfilter-$version-linux-x86_64.tar.gz" -C "$stage"
FIELDSFILTER_LIBRARY=$PWD/$stage/fieldsfilter-$version-linux-x86_64/lib/libfieldsfilter.so \
  FIELDSFILTER_JOBS=$jobs CFLAGS="${CFLAGS:-} -g0" /usr/bin/python3 -m build --no-isolation --outdir dist python >"$stage/python-build.log" 2>&1 ||
  { cat "$stage/python-build.log" >&2; exit 1; }
rm -rf "$stage"

(cd dist && sha256sum -- * >SHA256SUMS)
for f in "fieldsfilter-$version-linux-x86_64.tar.gz" "fieldsfilter_${version}_amd64.deb" \
         "fieldsfilter-$version-windows-x86_64.zip" "fieldsfilter-$version.tar.gz"; do
  [[ -f dist/$f ]] || { echo "release.sh: dist/$f was not made" >&2; exit 1; }
done
compgen -G "dist/fieldsfilter-$version-*.whl" >/dev/null || { echo "release.sh: no wheel was made" >&2; exit 1; }
(cd dist && ls -l --time-style=+ -- *)
