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
# remove_group: once its processes have all ended (a daemon that outlives
# the command keeps it, and is named).
remove_group() {
  [ -n "$group" ] || return 0
  local tries
  for tries in $(seq 30); do
    rmdir "$group" 2>/dev/null && return 0
    sleep 1
  done
  echo "cost: processes still in $group:" >&2
  xargs -r ps -o pid=,comm= -p < "$group/cgroup.procs" >&2
}
trap remove_group EXIT

seconds() { awk -v ms="$1" 'BEGIN { printf "%.1f", ms / 1000 }'; }

by_test() {
  local preset="$1" began last now line name status table ctest_out ctest_pid
  make_group
  echo "| test | processor time (s) |"
  echo "|---|---|"
  began=$SECONDS
  last=0
  table="$(mktemp)"
  exec {ctest_out}< <(sh -c 'echo $$ > "$1/cgroup.procs"; shift; exec "$@"' cost "$group" \
                        stdbuf -oL ctest --preset "$preset" -j1 2>&1)
  ctest_pid=$!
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
  wait "$ctest_pid"
  status=$?
  sort -rn "$table" | awk '{ printf "| %s | %.1f |\n", $2, $1 / 1000 }'
  rm -f "$table"
  now="$(group_usage)"
  echo
  echo "ctest --preset $preset -j1: $((SECONDS - began)) s wall, $(seconds "$now") s processor time"
  return "$status"
}

whole() {
  local began status log usage
  install_packages acct
  make_group
  log="$(mktemp)"
  accton "$log" >/dev/null
  began=$SECONDS
  sh -c 'echo $$ > "$1/cgroup.procs"; shift; exec "$@"' cost "$group" "$@"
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
  return "$status"
}

if [ "${1:-}" = --by-test ]; then
  [ $# -eq 2 ] || { echo "usage: $0 --by-test PRESET" >&2; exit 2; }
  by_test "$2"
else
  [ $# -gt 0 ] || set -- scripts/test.sh
  whole "$@"
fi
