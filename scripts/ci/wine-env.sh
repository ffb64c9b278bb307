# Sourced by the stages that run Windows programs: Wine and its private
# prefix from the CMake cache of build/windows, the environment that runs
# them without a display, and the prefix created when it is not there yet.
# Sets $wine (the loader) and exports WINEPREFIX and friends.
wine_cache() { sed -n "s/^$1:[A-Z]*=//p" build/windows/CMakeCache.txt; }
wine=$(wine_cache FF_WINE)
if [[ -z $wine ]]; then
  echo "Wine not found (Debian package wine64)" >&2
  exit 1
fi
export WINEPREFIX=$(wine_cache FF_WINEPREFIX) WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY= WINELOADER=$wine
# Wine's first start creates its prefix, which takes several seconds. Do
# it once here rather than inside the first programs, which may run in
# parallel.
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  "$wine" wineboot --init
  # Let the prefix settle: wait for this prefix's wine server to finish.
  server=$(dirname "$wine")/wineserver
  [[ -x $server ]] || server=wineserver
  "$server" -w || true
fi
