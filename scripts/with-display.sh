#!/usr/bin/env bash
# Runs a command with a virtual X display of its own: an Xvfb that picks a
# free display number itself (-displayfd), so that any number of runs can
# start at once. The X server and everything the command started are ended
# however this ends.
#
#   scripts/with-display.sh <command...>
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/lib/processes.sh"

fail() { echo "with-display: $*" >&2; exit 1; }

number="$(mktemp)"
xvfb_log="$(mktemp)"
server=
child=
leave() {
  local status=$?
  # A signal now (a second TERM to the group) must not cut the clean-up short.
  trap - EXIT
  trap : TERM INT HUP
  [ -z "$child" ] || stop_tree "$child" 90
  [ -z "$server" ] || stop_tree "$server" 10
  rm -f "$number" "$xvfb_log"
  exit "$status"
}
trap leave EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$number" >"$xvfb_log" 2>&1 </dev/null &
server=$!
# Xvfb writes the display's number once it accepts clients.
for _ in $(seq 300); do
  [ -s "$number" ] && break
  any_alive "$server" || fail "Xvfb ended at start: $(tail -n 5 "$xvfb_log")"
  sleep 0.1
done
[ -s "$number" ] || fail "Xvfb gave no display number within 30 s"
export DISPLAY=":$(head -n1 "$number")"

"$@" <&0 &
child=$!
wait "$child"
status=$?
child=
exit "$status"
