#!/usr/bin/env bash
# Where a command's processor time goes. Run as root, with nothing else
# running (process accounting records every process on the machine).
#
#   scripts/cost.sh [COMMAND ARG...]   the command (scripts/test.sh by
#       default) in a control group of its own: its wall time, the
#       processor time of everything it started (Wine servers, displays
#       and services included, which leave their parent and which `time`
#       misses), and that time by program, from process accounting
#   scripts/cost.sh --by-test PRESET   the tests of one test preset run
#       one at a time (ctest -j1, the same tests as the preset chooses):
#       each test's processor time, read from the group as each test ends,
#       so that the Wine servers' and displays' work lands on the test
#       they served; a session's start lands on its setup test
#
# Prints tables in Markdown; exits with the command's own status.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/packages.sh
. scripts/lib/own.sh

if [ "$(id -u)" -ne 0 ]; then
  echo "cost: must run as root: it makes a control group and turns on process accounting" >&2
  exit 1
fi

# A control group for the measured command: cgroup v1's cpuacct
# controller (usage in nanoseconds), or cgroup v2's cpu.stat (in
# microseconds).
group=
make_group() {
  if [ -d /sys/fs/cgroup/cpuacct ] && [ -e /sys/fs/cgroup/cpuacct/cpuacct.usage ]; then
    group="$(mktemp -d /sys/fs/cgroup/cpuacct/calvex-cost.XXXXXX 2>/dev/null)" || group=
    [ -z "$group" ] || { group_version=1; return 0; }
  fi
  if [ -e /sys/fs/cgroup/cgroup.controllers ]; then
    group="$(mktemp -d /sys/fs/cgroup/calvex-cost.XXXXXX)" && { group_version=2; return 0; }
  fi
  echo "cost: no cgroup v1 cpuacct controller nor cgroup v2 hierarchy under /sys/fs/cgroup" >&2
  exit 1
}
# group_usage: processor time used in the group so far, in milliseconds.
group_usage() {
  if [ "$group_version" = 1 ]; then
    echo $(($(cat "$group/cpuacct.usage") / 1000000))
  else
    awk '$1 == "usage_usec" { print int($2 / 1000) }' "$group/cpu.stat"
  fi
}
# end_group: kills whatever is still in the group (nothing, where the
# command ran in a namespace of its own: it ended with it), then removes it.
end_group() {
  local tries
  [ -n "$group" ] && [ -d "$group" ] || return 0
  for tries in $(seq 50); do
    xargs -r kill -KILL < "$group/cgroup.procs" 2>/dev/null
    rmdir "$group" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "cost: could not remove the control group $group" >&2
}
# clean_up: process accounting off (only if this run turned it on and has
# not turned it off), then the group. Run on exit, and again by a watcher
# once this script has gone, however it went (kill -KILL included).
log=
table=
clean_up() {
  [ -z "$table" ] || rm -f "$table"
  if [ -n "$log" ] && [ -e "$log" ]; then
    accton off >/dev/null
    rm -f "$log"
  fi
  end_group
}
trap clean_up EXIT
# start_watcher: once the group (and the log) exist, which it must know.
# It reads a pipe that only this script holds open: the kernel closes it
# when this script ends, however it ends.
start_watcher() {
  exec {alive}> >(exec >/dev/null 2>&1; trap '' TERM INT HUP; cat; clean_up)
}

# in_group <command...>: the command, in the group, owned by this script
# (scripts/lib/own.sh). Called in a subshell (`&`, `<(...)`), which it
# replaces, so that $! is the command's own process.
in_group() {
  exec {alive}>&-
  echo "$BASHPID" > "$group/cgroup.procs"
  own "$@"
}
# A signal ends the command at once, with everything it started, then
# this script.
command_pid=
stopped=
on_signal() {
  stopped=$1
  [ -z "$command_pid" ] || end_owned "$command_pid"
}
trap 'on_signal 143' TERM
trap 'on_signal 130' INT
trap 'on_signal 129' HUP

seconds() { awk -v ms="$1" 'BEGIN { printf "%.1f", ms / 1000 }'; }

by_test() {
  local preset="$1" began last now line name status ctest_out
  make_group
  echo "| test | processor time (s) |"
  echo "|---|---|"
  began=$SECONDS
  last=0
  table="$(mktemp)"
  start_watcher
  exec {ctest_out}< <(in_group stdbuf -oL ctest --preset "$preset" -j1 2>&1)
  command_pid=$!
  # ctest prints a test's line when it ends (line-buffered: to a pipe, its
  # output would come in blocks); one test at a time, the group's usage
  # between two such lines is the second test's.
  while IFS= read -r -u "$ctest_out" line; do
    [[ "$line" =~ Test\ +#[0-9]+:\ ([^ ]+) ]] || continue
    name="${BASH_REMATCH[1]}"
    now="$(group_usage)"
    echo "$((now - last)) $name" >> "$table"
    last=$now
  done
  wait_owned "$command_pid"
  status=$?
  [ -z "$stopped" ] || exit "$stopped"
  sort -rn "$table" | awk '{ printf "| %s | %.1f |\n", $2, $1 / 1000 }'
  rm -f "$table"
  now="$(group_usage)"
  echo
  echo "ctest --preset $preset -j1: $((SECONDS - began)) s wall, $(seconds "$now") s processor time"
  return "$status"
}

whole() {
  local began status usage
  install_packages acct
  make_group
  log="$(mktemp)"
  accton "$log" >/dev/null
  start_watcher
  began=$SECONDS
  in_group "$@" &
  command_pid=$!
  wait_owned "$command_pid"
  status=$?
  accton off >/dev/null
  usage="$(group_usage)"
  echo
  echo "== cost of $*"
  echo "wall time $((SECONDS - began)) s, processor time $(seconds "$usage") s"
  echo
  echo "| program | processes | processor time (s) |"
  echo "|---|---|---|"
  # dump-acct: name | version | user | system | elapsed | ..., times in
  # the kernel's accounting ticks (AHZ, 100 a second).
  dump-acct "$log" | awk -F'|' '
    { name = $1; sub(/ +$/, "", name); cpu[name] += $3 + $4; count[name]++ }
    END { for (name in cpu) printf "%d\t%s\t%d\n", cpu[name], name, count[name] }' |
    sort -rn | head -n 15 | awk -F'\t' '{ printf "| %s | %d | %.1f |\n", $2, $3, $1 / 100 }'
  rm -f "$log"
  [ -z "$stopped" ] || exit "$stopped"
  return "$status"
}

if [ "${1:-}" = --by-test ]; then
  [ $# -eq 2 ] || { echo "usage: $0 --by-test PRESET" >&2; exit 2; }
  by_test "$2"
else
  [ $# -gt 0 ] || set -- scripts/test.sh
  whole "$@"
fi
