#!/usr/bin/env bash
# Creates one of the project's Wine prefixes once (argument: 32 or 64),
# with the settings the tests rely on: no crash dialog (a crashing program
# must end, not wait for a click) and unmanaged windows (closing a box
# costs no window-manager time-out under Xvfb).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export CALVEX_WINE_ARCH="${1:-${CALVEX_WINE_ARCH:-32}}"
. "$here/wine-env.sh"
. "$here/lib/processes.sh"
. "$here/lib/prefix-lock.sh"

ready="$WINEPREFIX/.calvex-ready"
[ -e "$ready" ] && exit 0
# Wine's first start opens its desktop window, and without an X display it
# never finishes: give it a virtual one.
if [ -z "${DISPLAY:-}" ]; then
  exec "$here/with-display.sh" "$0" "$@"
fi
# Another command may be making it: the prefix is made under its lock.
take_prefix "scripts/wine-prefix.sh (making the prefix)"
trap 'release_prefix' EXIT
[ -e "$ready" ] && exit 0

log="$(dirname "$WINEPREFIX")/wine${CALVEX_WINE_ARCH}-create.log"
fail() {
  echo "setup: creating the $CALVEX_WINE_ARCH-bit Wine prefix failed: $1; the end of $log:" >&2
  tail -n 30 "$log" >&2
  exit 1
}

echo "setup: creating the $CALVEX_WINE_ARCH-bit Wine prefix $WINEPREFIX (once; slow under emulation)"
rm -rf "$WINEPREFIX"
mkdir -p "$(dirname "$WINEPREFIX")"
: > "$log"
# Wine's programs hold no lock of this script (exec_closed): its server
# and services outlive the command that started them.
( export WINEDEBUG=err+all; exec_closed wineboot -i ) >>"$log" 2>&1 || fail "wineboot"
settings="$(mktemp --suffix=.reg)"
trap 'rm -f "$settings"; release_prefix' EXIT
cat > "$settings" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"
REG
( exec_closed wine regedit /S "Z:$(echo "$settings" | tr / '\\')" ) >>"$log" 2>&1 || fail "regedit"
wineserver -w
grep -q '"ShowCrashDialog"=dword:00000000' "$WINEPREFIX/user.reg" || fail "the settings did not reach the registry"
touch "$ready"
