#!/usr/bin/env bash
# Runs a command (ctest, say) with one persistent wineserver for the whole
# run: without it every Wine process would wait for its own server to
# leave. Meant to run inside xvfb-run, so that every program shares one X
# display.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/wine-env.sh"

wineserver -p
# A first client; the persistent server alone is not enough for the first
# test to start promptly.
wine cmd /c exit >/dev/null 2>&1
"$@"
status=$?
wineserver -k
exit $status
