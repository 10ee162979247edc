#!/usr/bin/env bash
# Creates one of the project's Wine prefixes once (argument: 32 or 64),
# with the settings the tests rely on: no crash dialog (a crashing program
# must end, not wait for a click) and unmanaged windows (closing a box
# costs no window-manager time-out under Xvfb). Programs never run in it:
# each Wine session runs in a copy (scripts/wine-session.sh), which shares
# its program files through hard links. It is made anew when Wine's
# version changes, since Wine would then rewrite those files in place.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/lib/display.sh"
export CALVEX_WINE_ARCH="${1:-${CALVEX_WINE_ARCH:-32}}"
. "$here/wine-env.sh"

ready="$WINEPREFIX/.calvex-ready"
version="$(wine --version)"
made() { [ "$(cat "$ready" 2>/dev/null)" = "$version" ]; }
made && exit 0
# Another command may be making it, or copying it: it is made under its
# lock, which copies take shared.
mkdir -p "$(dirname "$WINEPREFIX")"
exec 7>>"$WINEPREFIX.lock"
flock -w 1800 7
made && exit 0

log="$(dirname "$WINEPREFIX")/wine${CALVEX_WINE_ARCH}-create.log"
fail() {
  echo "setup: creating the $CALVEX_WINE_ARCH-bit Wine prefix failed: $1; the end of $log:" >&2
  tail -n 30 "$log" >&2
  exit 1
}

echo "setup: creating the $CALVEX_WINE_ARCH-bit Wine prefix $WINEPREFIX (once; slow under emulation)"
rm -rf "$WINEPREFIX"
: > "$log"
# Wine's first start opens its desktop window, and without an X display it
# never finishes: it gets a virtual one.
scratch="$(mktemp -d)"
trap 'end_display "$scratch"; rm -rf "$scratch"' EXIT
start_display "$scratch" 7>&- || fail "no virtual display"
export DISPLAY="$(cat "$scratch/display")"
# Wine's server and services outlive wineboot; they must not hold the lock.
( export WINEDEBUG=err+all; wineboot -i 7>&- ) >>"$log" 2>&1 || fail "wineboot"
settings="$scratch/settings.reg"
cat > "$settings" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"
REG
wine regedit /S "Z:$(echo "$settings" | tr / '\\')" 7>&- >>"$log" 2>&1 || fail "regedit"
wineserver -w
grep -q '"ShowCrashDialog"=dword:00000000' "$WINEPREFIX/user.reg" || fail "the settings did not reach the registry"
echo "$version" > "$ready"
