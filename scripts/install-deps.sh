#!/usr/bin/env bash
# Installs, from Debian's packages, what this machine lacks of what the
# project needs. Does nothing (and says nothing) when everything is there.
#   install-deps.sh        everything: the builds, the tests, the benchmarks
#   install-deps.sh run    only what the run command's build needs
#   install-deps.sh python that and the Python package's (docs/python.md)
set -euo pipefail

# A compiler, CMake, Ninja and the command-line library of fieldsdump.
run_packages=(cmake ninja-build g++ libcli11-dev)
# The tests (groff and man render the manual page), the Windows cross build
# under Wine, the sanitizers, fuzzing, coverage and the benchmarks; the
# release artefacts (dpkg-shlibdeps finds the .deb's dependencies,
# python3-build makes the sdist and wheel) and their checks (unzip).
more_packages=(
  pkg-config binutils libgtest-dev libgmock-dev libbenchmark-dev googletest nlohmann-json3-dev
  g++-mingw-w64-x86-64-posix wine64
  clang-14 libclang-rt-14-dev llvm-14
  libexpat1-dev libxml2-dev valgrind gcovr time groff-base man-db
  dpkg-dev python3-build unzip
)
# The Python package's build, its Dask part and its tests.
python_packages=(
  python3-dev python3-venv python3-pip python3-setuptools python3-wheel pybind11-dev
  python3-pybind11 python3-pytest python3-dask python3-distributed python3-pandas python3-mypy
  python3-fsspec python3-aiohttp python3-requests python3-pytest-xdist
  python3-hypothesis
)

case "${1:-all}" in
  run) packages=("${run_packages[@]}") ;;
  python) packages=("${run_packages[@]}" "${python_packages[@]}") ;;
  all) packages=("${run_packages[@]}" "${more_packages[@]}" "${python_packages[@]}") ;;
  *) echo "install-deps.sh: unknown set '$1' (run, python or all)" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=""
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || {
      echo "install-deps.sh: installing needs root; as root run: apt-get install ${missing[*]}" >&2
      exit 1
    }
    sudo="sudo"
  fi
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
