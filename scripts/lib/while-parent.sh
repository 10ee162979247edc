#!/usr/bin/env bash
# Runs a command as the leader of its own process group (start it with
# setsid) for as long as the process that started it lives: should that
# parent end without ending it (killed outright, which no script can
# catch), the whole group is ended within seconds, with TERM and then,
# after 20 s, KILL. Ends with the command's status.
#
#   setsid scripts/lib/while-parent.sh <command...>
set -uo pipefail
parent=$PPID

# parent_of_this: this process's parent now (init or a subreaper once the
# first one has ended), from /proc: minimal roots have no ps.
parent_of_this() {
  local line fields
  IFS= read -r line < /proc/$$/stat
  read -r -a fields <<< "${line##*) }"
  echo "${fields[1]}"
}

"$@" &
child=$!
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
while kill -0 "$child" 2>/dev/null; do
  if [ "$(parent_of_this)" != "$parent" ]; then
    echo "while-parent: the command's parent ($parent) is gone: ending its process group" >&2
    trap '' TERM
    kill -TERM -- "-$$" 2>/dev/null
    for _ in $(seq 200); do kill -0 "$child" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$$" 2>/dev/null
    exit 1
  fi
  sleep 1 &
  wait $! 2>/dev/null
done
wait "$child"
