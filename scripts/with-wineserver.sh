#!/usr/bin/env bash
# Runs a command (ctest, say) with one persistent wineserver for the whole
# run: without it every Wine process would wait for its own server to
# leave. Meant to run inside scripts/with-display.sh, so that every program
# shares one X display.
#
# The prefix is this run's alone while it lasts: its lock is taken first
# (waiting, a bounded time, for another command's run to end), and given
# up only once the server has ended. However this ends, the command and
# everything it started are ended, then the server.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/wine-env.sh"
. "$here/lib/processes.sh"
. "$here/lib/prefix-lock.sh"

child=
taken=
leave() {
  local status=$?
  # A signal now (a second TERM to the group) must not cut the clean-up short.
  trap - EXIT
  trap : TERM INT HUP
  [ -z "$lock_waiter" ] || kill "$lock_waiter" 2>/dev/null
  [ -z "$child" ] || stop_tree "$child" 30
  [ -z "$taken" ] || release_prefix
  exit "$status"
}
trap leave EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

take_prefix "scripts/with-wineserver.sh"
taken=1
# Scripts run inside may use this server instead of starting their own.
export CALVEX_WINESERVER_PREFIX="$WINEPREFIX"
# The server, its first client and the command hold no lock of this run:
# a program left running must not keep the prefix or a build tree taken.
( exec_closed wineserver -p )
# A first client; the persistent server alone is not enough for the first
# test to start promptly.
( exec_closed wine cmd /c exit ) >/dev/null 2>&1 </dev/null
record_prefix_server

( exec_closed "$@" ) <&0 &
child=$!
wait "$child"
status=$?
child=
exit "$status"
