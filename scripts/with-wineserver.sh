#!/usr/bin/env bash
# Runs a command (ctest, say) with one persistent wineserver for the whole
# run: without it every Wine process would wait for its own server to
# leave. Meant to run inside xvfb-run, so that every program shares one X
# display. The server is ended on every way out, an interruption included.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/wine-env.sh"

# Scripts run inside may use this server instead of starting their own.
export CALVEX_WINESERVER_PREFIX="$WINEPREFIX"
trap 'wineserver -k 2>/dev/null || true' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
wineserver -p
# A first client; the persistent server alone is not enough for the first
# test to start promptly.
wine cmd /c exit >/dev/null 2>&1
"$@"
