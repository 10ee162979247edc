#!/usr/bin/env bash
# Where a command's processor time goes (docs/performance.md); as root, with
# nothing else running: process accounting records every process.
#   scripts/cost.sh [COMMAND ARG...]   the command (scripts/test.sh) in a control group
#       of its own: wall time, processor time, and that by program
#   scripts/cost.sh --by-test PRESET   each of the preset's tests, one at a time
set -uo pipefail
cd "$(dirname "$0")/.." || exit
. scripts/lib/packages.sh
. scripts/lib/own.sh
need_root "measuring (a control group, process accounting)"
log='' preset=''
if [ "${1:-}" = --by-test ]; then
  [ $# -eq 2 ] || { echo "usage: $0 --by-test PRESET" >&2; exit 2; }
  preset="$2"
else
  install_packages acct
  log="$(mktemp)"
  [ $# -gt 0 ] || set -- scripts/test.sh
fi

# The group, and usage: its processor time so far in milliseconds, from
# cgroup v1's cpuacct (nanoseconds) or cgroup v2's cpu.stat (microseconds).
if [ -e /sys/fs/cgroup/cpuacct/cpuacct.usage ]; then
  group="$(mktemp -d /sys/fs/cgroup/cpuacct/calvex-cost.XXXXXX)" || exit 1
  usage() { echo $(($(cat "$group/cpuacct.usage") / 1000000)); }
elif [ -e /sys/fs/cgroup/cgroup.controllers ]; then
  group="$(mktemp -d /sys/fs/cgroup/calvex-cost.XXXXXX)" || exit 1
  usage() { echo $(($(sed -n 's/^usage_usec //p' "$group/cpu.stat") / 1000)); }
else
  say "no cgroup v1 cpuacct controller nor cgroup v2 hierarchy under /sys/fs/cgroup" >&2
  exit 1
fi
seconds() { printf '%d.%d' $(($1 / 1000)) $(($1 % 1000 / 100)); }

# clean_up: accounting off if this run turned it on and has not turned it
# off (it removes the log then), and the group removed, killing whatever is
# left in it. On exit, and again by a watcher reading a pipe that only this
# script holds open, however the script ends.
clean_up() {
  local tries=50
  [ ! -e "$log" ] || { accton off >/dev/null; rm -f "$log"; }
  while [ -d "$group" ] && ! rmdir "$group" 2>/dev/null; do
    xargs -r kill -KILL < "$group/cgroup.procs" 2>/dev/null
    sleep 0.1
    ((--tries)) || { say "could not remove the control group $group" >&2; return; }
  done
}
trap clean_up EXIT
exec {alive}> >(exec >/dev/null 2>&1; trap '' TERM INT HUP; cat; clean_up)
# in_group <command...>: in a subshell, which it replaces: the command,
# owned, in the group.
in_group() { exec {alive}>&-; echo "$BASHPID" > "$group/cgroup.procs"; own "$@"; }
stopped='' command_pid=''
# shellcheck disable=SC2064 # each trap holds its own signal's status, expanded now
for signal in TERM:143 INT:130 HUP:129; do trap "stopped=${signal#*:}; end_owned \"\$command_pid\"" "${signal%:*}"; done

began=$SECONDS last=0 rows=
if [ -n "$preset" ]; then
  # ctest prints a test's line as the test ends (line-buffered: to a pipe it
  # would come in blocks); one test at a time, the group's usage between
  # two such lines is the second test's.
  exec {out}< <(in_group stdbuf -oL ctest --preset "$preset" -j1 2>&1)
  command_pid=$!
  while IFS= read -r -u "$out" line; do
    [[ "$line" =~ Test\ +#[0-9]+:\ ([^ ]+) ]] || continue
    now="$(usage)"
    rows+="$((now - last)) ${BASH_REMATCH[1]}"$'\n'
    last=$now
  done
else
  accton "$log" >/dev/null
  in_group "$@" &
  command_pid=$!
fi
wait_owned "$command_pid"
status=$?
[ -z "$log" ] || accton off >/dev/null
[ -z "$stopped" ] || exit "$stopped"

if [ -n "$preset" ]; then
  printf '| test | processor time (s) |\n|---|---|\n'
  printf '%s' "$rows" | sort -rn | while read -r ms name; do echo "| $name | $(seconds "$ms") |"; done
  printf '\n%s\n' "ctest --preset $preset -j1: $((SECONDS - began)) s wall, $(seconds "$(usage)") s processor time"
else
  printf '\n== cost of %s\nwall time %d s, processor time %s s\n' "$*" $((SECONDS - began)) "$(seconds "$(usage)")"
  printf '\n| program | processes | processor time (s) |\n|---|---|---|\n'
  # sa, its own summary file left out: a line per program by processor time
  # (processes, real and processor minutes, ..., the name), the first the whole's.
  sa -a -i "$log" | awk 'NR > 1 && NR <= 16 { printf "| %s | %d | %.0f |\n", $NF, $1, $3 * 60 }'
  rm -f "$log"
fi
exit "$status"
