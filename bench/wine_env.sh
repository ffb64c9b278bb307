# Sourced by the scripts that run the Windows build of fields_bench under
# Wine: `wine_env DIR` takes the Wine loader and prefix from the CMake
# cache of the Windows build in DIR, makes the prefix on first use, and
# defines run_windows, which runs DIR/bin/fields_bench.exe with the
# given arguments (its output without the CRs).
wine_env() {
  local dir="$1" server
  wine=$(sed -n 's/^FF_WINE:[A-Z]*=//p' "$dir/CMakeCache.txt")
  [[ -n $wine ]] || { echo "Wine not found (Debian package wine64)" >&2; return 2; }
  WINEPREFIX=$(sed -n 's/^FF_WINEPREFIX:[A-Z]*=//p' "$dir/CMakeCache.txt")
  export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    WINELOADER=$wine "$wine" wineboot --init >/dev/null 2>&1 || true
    server=$(dirname "$wine")/wineserver
    [[ -x $server ]] || server=wineserver
    "$server" -w || true
  fi
  windows_bench="$dir/bin/fields_bench.exe"
  run_windows() { WINELOADER=$wine "$wine" "$windows_bench" "$@" | tr -d '\r'; }
}
