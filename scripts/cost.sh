#!/usr/bin/env bash
# Where a command's processor time goes (docs/performance.md). As root,
# with nothing else running: process accounting records every process.
#
#   scripts/cost.sh [COMMAND ARG...]   the command (scripts/test.sh by default)
#       in a control group of its own: its wall time, the processor time of all
#       it started (Wine servers, displays and services included, which leave
#       their parent and which `time` misses) and that time by program (`sa`)
#   scripts/cost.sh --by-test PRESET   the preset's tests one at a time (ctest
#       -j1): each test's processor time, the group's usage read as each test
#       ends, so that a session's work lands on the tests it served
#
# Prints Markdown tables and exits with the command's status. The command
# is owned (scripts/lib/own.sh): a signal ends it at once. A watcher reading
# a pipe that only this script holds open turns accounting off and removes
# the group however this script ends (kill -KILL included).
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/packages.sh
. scripts/lib/own.sh
[ "$(id -u)" -eq 0 ] || { echo "cost: must run as root: it makes a control group and turns on process accounting" >&2; exit 1; }
if [ "${1:-}" = --by-test ]; then
  [ $# -eq 2 ] || { echo "usage: $0 --by-test PRESET" >&2; exit 2; }
  log=
else
  install_packages acct
  log="$(mktemp)"
fi

# The group and usage, its processor time so far in milliseconds: cgroup
# v1's cpuacct (nanoseconds) or cgroup v2's cpu.stat (microseconds).
if [ -e /sys/fs/cgroup/cpuacct/cpuacct.usage ]; then
  group="$(mktemp -d /sys/fs/cgroup/cpuacct/calvex-cost.XXXXXX)" || exit 1
  usage() { echo $(($(cat "$group/cpuacct.usage") / 1000000)); }
elif [ -e /sys/fs/cgroup/cgroup.controllers ]; then
  group="$(mktemp -d /sys/fs/cgroup/calvex-cost.XXXXXX)" || exit 1
  usage() { echo $(($(sed -n 's/^usage_usec //p' "$group/cpu.stat") / 1000)); }
else
  echo "cost: no cgroup v1 cpuacct controller nor cgroup v2 hierarchy under /sys/fs/cgroup" >&2
  exit 1
fi
seconds() { printf '%d.%d' $(($1 / 1000)) $(($1 % 1000 / 100)); }

# clean_up: accounting off if this run turned it on and has not turned it
# off (the log is removed then), and the group removed, killing whatever
# is left in it. On exit, and again by the watcher.
clean_up() {
  local tries=50
  [ ! -e "$log" ] || { accton off >/dev/null; rm -f "$log"; }
  while [ -d "$group" ] && ! rmdir "$group" 2>/dev/null; do
    xargs -r kill -KILL < "$group/cgroup.procs" 2>/dev/null
    sleep 0.1
    ((--tries)) || { echo "cost: could not remove the control group $group" >&2; return; }
  done
}
trap clean_up EXIT
exec {alive}> >(exec >/dev/null 2>&1; trap '' TERM INT HUP; cat; clean_up)

# in_group <command...>: in a subshell, which it replaces: the command,
# owned, in the group.
in_group() {
  exec {alive}>&-
  echo "$BASHPID" > "$group/cgroup.procs"
  own "$@"
}
command_pid= stopped=
on_signal() { stopped=$1; [ -z "$command_pid" ] || end_owned "$command_pid"; }
trap 'on_signal 143' TERM
trap 'on_signal 130' INT
trap 'on_signal 129' HUP

by_test() {
  local began=$SECONDS last=0 now line rows= out status
  exec {out}< <(in_group stdbuf -oL ctest --preset "$1" -j1 2>&1)
  command_pid=$!
  # ctest prints a test's line as the test ends (line-buffered: to a pipe it
  # would come in blocks); one test at a time, the group's usage between
  # two such lines is the second test's.
  while IFS= read -r -u "$out" line; do
    [[ "$line" =~ Test\ +#[0-9]+:\ ([^ ]+) ]] || continue
    now="$(usage)"
    rows+="$((now - last)) ${BASH_REMATCH[1]}"$'\n'
    last=$now
  done
  wait_owned "$command_pid"
  status=$?
  [ -z "$stopped" ] || exit "$stopped"
  echo "| test | processor time (s) |"
  echo "|---|---|"
  printf '%s' "$rows" | sort -rn | while read -r ms name; do echo "| $name | $(seconds "$ms") |"; done
  echo
  echo "ctest --preset $1 -j1: $((SECONDS - began)) s wall, $(seconds "$(usage)") s processor time"
  return "$status"
}

whole() {
  local began=$SECONDS status
  accton "$log" >/dev/null
  in_group "$@" &
  command_pid=$!
  wait_owned "$command_pid"
  status=$?
  accton off >/dev/null
  echo
  echo "== cost of $*"
  echo "wall time $((SECONDS - began)) s, processor time $(seconds "$(usage)") s"
  echo
  echo "| program | processes | processor time (s) |"
  echo "|---|---|---|"
  # sa: a line per program, by processor time (its own summary file left
  # out): processes, real and processor minutes ("cp"), ..., the name; the
  # first line is the whole's.
  sa -a -i "$log" | awk 'NR > 1 && NR <= 16 { printf "| %s | %d | %.0f |\n", $NF, $1, $3 * 60 }'
  rm -f "$log"
  [ -z "$stopped" ] || exit "$stopped"
  return "$status"
}

if [ -z "$log" ]; then by_test "$2"; else [ $# -gt 0 ] || set -- scripts/test.sh; whole "$@"; fi
