# Sourced: ending a process with everything it started.
#
# A script that starts programs ends them itself, however it ends: a
# signal sent to the script reaches it alone, and its children would go
# on, re-parented to init. Processes are found below a PID through each
# process's parent in /proc (no tool beyond bash, which minimal roots
# lack); a program that left its parent behind (a daemon) is not found
# this way, and is ended by whoever knows it (a Wine session's watcher ends
# its display and its wineserver).

# children_of <pid>: the PIDs whose parent is pid.
children_of() {
  local parent="$1" stat line fields
  for stat in /proc/[0-9]*/stat; do
    IFS= read -r line 2>/dev/null < "$stat" || continue
    # The fields after the command name, which may hold spaces: state, parent.
    read -r -a fields <<< "${line##*) }"
    [ "${fields[1]:-}" = "$parent" ] && { local pid="${stat#/proc/}"; echo "${pid%/stat}"; }
  done
  return 0
}

# descendants_of <pid>: every process below pid.
descendants_of() {
  local child
  for child in $(children_of "$1"); do
    echo "$child"
    descendants_of "$child"
  done
}

# any_alive <pid...>: true while one of them runs (a zombie counts as ended).
any_alive() {
  local pid state
  for pid in "$@"; do
    state="$(sed -n 's/^State:[[:space:]]*\(.\).*/\1/p' "/proc/$pid/status" 2>/dev/null)"
    [ -n "$state" ] && [ "$state" != Z ] && return 0
  done
  return 1
}

# stop_tree <pid> <seconds>: asks pid and every process below it to end
# (TERM), waits at most that long, then kills what is left. Reaps pid when
# it is this shell's child.
stop_tree() {
  local top="$1" bound="$2" pids tries
  pids=("$top" $(descendants_of "$top"))
  kill -TERM "${pids[@]}" 2>/dev/null
  for ((tries = bound * 10; tries > 0; tries--)); do
    any_alive "${pids[@]}" || break
    sleep 0.1
  done
  # What started meanwhile is found again.
  pids+=($(descendants_of "$top"))
  kill -KILL "${pids[@]}" 2>/dev/null
  wait "$top" 2>/dev/null
  return 0
}

# group_alive <pgid>: true while a process of that group runs (zombies,
# which only wait to be reaped, do not count).
group_alive() {
  local stat line fields
  for stat in /proc/[0-9]*/stat; do
    IFS= read -r line 2>/dev/null < "$stat" || continue
    read -r -a fields <<< "${line##*) }"
    [ "${fields[2]:-}" = "$1" ] && [ "${fields[0]}" != Z ] && return 0
  done
  return 1
}

# stop_groups <seconds> <pgid...>: asks every process of those groups to
# end (TERM), waits at most that long, then kills what is left.
stop_groups() {
  local bound="$1" pgid tries alive
  shift
  for pgid in "$@"; do kill -TERM -- "-$pgid" 2>/dev/null; done
  for ((tries = bound * 10; tries > 0; tries--)); do
    alive=
    for pgid in "$@"; do group_alive "$pgid" && { alive=1; break; }; done
    [ -n "$alive" ] || return 0
    sleep 0.1
  done
  for pgid in "$@"; do kill -KILL -- "-$pgid" 2>/dev/null; done
  return 0
}
