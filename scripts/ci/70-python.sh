#!/usr/bin/env bash
# The Python package: pip-installed into a fresh virtual environment of
# Debian's Python (its packages visible, nothing downloaded) with the
# Linux build's library, then its tests, fieldsdump as the reference.
set -euo pipefail
cmake --preset linux >/dev/null
cmake --build --preset linux --target fieldsfilter fieldsdump
venv=build/python-venv
rm -rf "$venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
FIELDSFILTER_LIBRARY="$PWD/build/linux/bin/libfieldsfilter.so" \
  "$venv/bin/python" -m pip install -q --no-build-isolation --no-index --no-deps ./python
FIELDSDUMP="$PWD/build/linux/bin/fieldsdump" \
  "$venv/bin/python" -m pytest -q -p no:cacheprovider python/tests
