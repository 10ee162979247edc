#!/usr/bin/env bash
# Runs a command in a Wine session of its own (scripts/wine-session.sh),
# both owned (scripts/lib/own.sh): they end, with everything the command
# started, when the command ends or this script ends, however it ends.
#
#   scripts/with-wine-session.sh <folder> <32|64> <command...>
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
[ $# -ge 3 ] || { echo "usage: with-wine-session.sh <folder> <32|64> <command...>" >&2; exit 2; }
if [ "$1" = --inside ]; then
  # Inside the namespace: the session, owned by this process, then the command.
  "$here/wine-session.sh" start "$2" "$3" $$ >/dev/null || exit 1
  export CALVEX_WINE_SESSION="$2"
  . "$2/env"
  "${@:4}"
  exit
fi

. "$here/lib/own.sh"
folder="$(mkdir -p "$1" && cd "$1" && pwd)"
status= child=
trap 'status=143; end_owned "$child"' TERM
trap 'status=130; end_owned "$child"' INT
trap 'status=129; end_owned "$child"' HUP
own "$0" --inside "$folder" "${@:2}" <&0 &
child=$!
wait_owned "$child"
status="${status:-$?}"
# The copy of the prefix, once the session has ended (its lock is free).
flock -w 90 "$folder.lock" rm -rf "$folder/prefix" "$folder/env"
exit "$status"
