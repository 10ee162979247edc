#!/usr/bin/env bash
# One of the project's two Wine prefixes (docs/testing.md, "The Wine
# prefixes"), made once, and anew when Wine's version changes (its copies
# hard-link the program files, which Wine would rewrite in place).
#   scripts/wine-prefix.sh <32|64>         makes it where missing
#   scripts/wine-prefix.sh <32|64> --env   prints its variables (for wine-session.sh)
# The architecture is always named. No .NET or HTML engine (their installers
# would ask to download), no crash dialog (a crashing program must end),
# unmanaged windows (closing a box then costs no window-manager time-out).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/calvex"
case "${1:-}" in
  32) settings="WINEARCH=win32 WINEPREFIX='${CALVEX_WINEPREFIX:-$cache/wine32}'" ;;
  64) settings="WINEARCH=win64 WINEPREFIX='${CALVEX_WINEPREFIX64:-$cache/wine64}'" ;;
  *) echo "wine-prefix: the architecture must be 32 or 64, not '${1:-}'" >&2; exit 1 ;;
esac
settings="export $settings WINEDEBUG='${WINEDEBUG:--all}' WINEDLLOVERRIDES='${WINEDLLOVERRIDES:-mscoree=;mshtml=}'"
[ "${2:-}" != --env ] || { echo "$settings"; exit 0; }
eval "$settings"

version="$(wine --version)"
made() { [ "$(cat "$WINEPREFIX/.calvex-ready" 2>/dev/null)" = "$version" ]; }
made && exit 0
# Made under its lock, which copies take shared.
mkdir -p "$(dirname "$WINEPREFIX")"
exec 7>>"$WINEPREFIX.lock"
flock -w 1800 7
made && exit 0
log="$(dirname "$WINEPREFIX")/wine$1-create.log"
fail() { echo "setup: creating the $1-bit Wine prefix failed: $2; the end of $log:" >&2; tail -n 30 "$log" >&2; exit 1; }
echo "setup: creating the $1-bit Wine prefix $WINEPREFIX (once; slow under emulation)"
rm -rf "$WINEPREFIX"
# Wine's first start opens its desktop window and never finishes without an
# X display: it gets a virtual one.
. "$here/lib/display.sh"
scratch="$(mktemp -d)"
trap 'end_display "$scratch"; rm -rf "$scratch"' EXIT
start_display "$scratch" 7>&- || fail "$1" "no virtual display"
DISPLAY="$(cat "$scratch/display")"
export DISPLAY
# Wine's server and services outlive wineboot: they must not hold the lock.
{
  WINEDEBUG=err+all wineboot -i &&
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f &&
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f &&
    wineserver -w
} 7>&- >"$log" 2>&1 || fail "$1" "wineboot or reg add (the settings)"
echo "$version" > "$WINEPREFIX/.calvex-ready"
