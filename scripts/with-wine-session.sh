#!/usr/bin/env bash
# Runs a command in a Wine session of its own (scripts/wine-session.sh):
# a copy of the 32- or 64-bit prefix, a virtual display (or
# CALVEX_SESSION_DISPLAY) and one wineserver, ended with everything the
# command started however this ends.
#
#   scripts/with-wine-session.sh <folder> <32|64> <command...>
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/lib/processes.sh"
[ $# -ge 3 ] || { echo "usage: with-wine-session.sh <folder> <32|64> <command...>" >&2; exit 2; }
folder="$(mkdir -p "$1" && cd "$1" && pwd)" arch="$2"
shift 2

child=
leave() {
  local status=$?
  # A signal now (a second TERM to the group) must not cut the clean-up short.
  trap - EXIT
  trap : TERM INT HUP
  [ -z "$child" ] || stop_tree "$child" 30
  "$here/wine-session.sh" stop "$folder"
  exit "$status"
}
trap leave EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

"$here/wine-session.sh" start "$folder" "$arch" $$ >/dev/null || exit 1
export CALVEX_WINE_SESSION="$folder"
. "$folder/env"
"$@" <&0 &
child=$!
wait "$child"
status=$?
child=
exit "$status"
