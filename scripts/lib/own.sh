# shellcheck shell=bash
# Sourced: runs a command so that nothing it starts outlives it or the
# script (docs/testing.md, "The test command").
#   own <command...> &   in a subshell, which it replaces: $! is the command's group
#   end_owned <pid...>   ends those commands whole, at once
#   wait_owned <pid>     the command's status once it has ended (a handled
#                        signal cuts `wait` short: it is repeated)
# The command is the first process of a PID namespace, which the kernel ends
# whole when that process ends; unshare dies with the script (parent-death
# signal). Where unshare is refused, this says so once and runs the command
# in a process group that a bash ends when the command or the script ends.
own_namespace=1
if ! own_why="$(unshare --pid --fork --kill-child --mount-proc true 2>&1)"; then
  own_namespace=
  echo "$(basename "$0"): no PID namespace (${own_why:-unshare failed}): running commands in process groups instead" >&2
fi
own() {
  local run=(KILL unshare --pid --fork --kill-child --mount-proc)
  # shellcheck disable=SC2016 # expanded by the inner bash, not here
  [ -n "$own_namespace" ] ||
    run=(TERM bash -c 'trap "kill -KILL 0" TERM; "$@" <&0 & wait $!; s=$?; trap "" TERM; kill -TERM 0; exit $s' own)
  # The parent-death signal is set first, then the parent checked: a script
  # that ended before it was set is seen.
  # shellcheck disable=SC2016 # expanded by the inner bash, not here
  exec setsid setpriv --pdeathsig "${run[0]}" bash -c '[ "$PPID" = "$1" ] && shift && exec "$@"' own "$$" "${run[@]:1}" "$@"
}
end_owned() { local pid; for pid; do kill -KILL -- "-$pid" 2>/dev/null; done; return 0; }
wait_owned() { while :; do wait "$1" 2>/dev/null; set -- "$1" $?; kill -0 "$1" 2>/dev/null || return "$2"; done; }
