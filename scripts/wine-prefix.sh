#!/usr/bin/env bash
# Creates the project's 32-bit Wine prefix once, with the settings the
# tests rely on: no crash dialog (a crashing program must end, not wait for
# a click) and unmanaged windows (closing a box costs no window-manager
# time-out under Xvfb).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/wine-env.sh"

ready="$WINEPREFIX/.calvex-ready"
[ -e "$ready" ] && exit 0
# Wine's first start opens its desktop window, and without an X display it
# never finishes: give it a virtual one.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

echo "setup: creating the Wine prefix $WINEPREFIX (once; slow under emulation)"
rm -rf "$WINEPREFIX"
mkdir -p "$(dirname "$WINEPREFIX")"
wineboot -i >/dev/null 2>&1
settings="$(mktemp --suffix=.reg)"
cat > "$settings" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"
REG
wine regedit /S "$(winepath -w "$settings" 2>/dev/null || echo "Z:$settings")" >/dev/null 2>&1
wineserver -w
rm -f "$settings"
touch "$ready"
