#!/usr/bin/env bash
# The Python package: pip-installed into a fresh virtual environment of
# Debian's Python (its packages visible, nothing downloaded) with the
# Linux build's library, then its tests (mypy --strict over the package and
# user code among them), fieldsdump as the reference.
set -euo pipefail
cmake --preset linux >/dev/null
cmake --build --preset linux --target fieldsfilter fieldsdump
venv=build/python-venv
rm -rf "$venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
# The install builds outside the checkout: python/ is left as it was.
before=$(find python | sort)
FIELDSFILTER_LIBRARY="$PWD/build/linux/bin/libfieldsfilter.so" \
  "$venv/bin/python" -m pip install -q --no-build-isolation --no-index --no-deps ./python
after=$(find python | sort)
if [[ $before != "$after" ]]; then
  echo "pip install ./python left in the checkout:"
  comm -13 <(echo "$before") <(echo "$after")
  exit 1
fi
# Four test processes at once (pytest-xdist): the tests share nothing but
# the installed package.
FIELDSDUMP="$PWD/build/linux/bin/fieldsdump" \
  "$venv/bin/python" -m pytest -q -p no:cacheprovider -n 4 python/tests
