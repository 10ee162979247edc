#!/usr/bin/env bash
# Runs a command in a Wine session of its own (scripts/wine-session.sh):
# a copy of the 32- or 64-bit prefix, a virtual display (or
# CALVEX_SESSION_DISPLAY) and one wineserver. The command and its session
# are owned (scripts/lib/own.sh): they end, with everything the command
# started, when the command ends or this script ends, however it ends.
#
#   scripts/with-wine-session.sh <folder> <32|64> <command...>
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
[ $# -ge 3 ] || { echo "usage: with-wine-session.sh <folder> <32|64> <command...>" >&2; exit 2; }

# Inside: the session, owned by this process, then the command.
if [ "$1" = --inside ]; then
  shift
  "$here/wine-session.sh" start "$1" "$2" $$ >/dev/null || exit 1
  export CALVEX_WINE_SESSION="$1"
  . "$1/env"
  shift 2
  "$@"
  exit
fi

. "$here/lib/own.sh"
folder="$(mkdir -p "$1" && cd "$1" && pwd)" arch="$2"
shift 2
status= child=
trap 'status=143; end_owned "$child"' TERM
trap 'status=130; end_owned "$child"' INT
trap 'status=129; end_owned "$child"' HUP
own "$0" --inside "$folder" "$arch" "$@" <&0 &
child=$!
wait_owned "$child"
status="${status:-$?}"
# The copy of the prefix, once the session has ended (its lock is free).
flock -w 90 "$folder.lock" rm -rf "$folder/prefix" "$folder/env"
exit "$status"
