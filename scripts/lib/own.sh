# Sourced: running a command so that nothing it starts outlives it, nor
# the script that started it.
#
#   own <command...> &   in a subshell of the script, which it replaces:
#                        $! is then the command's process group
#   end_owned <pid...>   ends those commands whole, at once
#   wait_owned <pid>     the command's exit status once it has ended (a
#                        signal the script handles cuts a wait short: it
#                        is waited for again)
#
# The command is the first process of a PID namespace of its own (/proc is
# mounted anew inside, so what reads it sees the namespace's processes).
# The kernel ends every process left in a namespace when its first one
# ends, daemons that left their parent included. unshare runs with the
# parent-death signal KILL, which it passes on to the command: when the
# script ends, however it ends (kill -KILL included), the namespace ends.
#
# Where no namespace can be made (unshare is refused, as in a container
# without the privilege), this says so once on stderr and runs the command
# in a process group of its own under a bash that ends the whole group
# when the command ends or the script ends (parent-death signal). A daemon
# that left the group is then ended by whoever started it (a Wine session
# ends with the ctest that owns it).

own_namespace=1
if ! own_why="$(unshare --pid --fork --kill-child --mount-proc true 2>&1)"; then
  own_namespace=
  echo "$(basename "$0"): no PID namespace (${own_why:-unshare failed}): running commands in process groups instead" >&2
fi

own() {
  local run=(KILL unshare --pid --fork --kill-child --mount-proc)
  [ -n "$own_namespace" ] ||
    run=(TERM bash -c 'trap "kill -KILL 0" TERM; "$@" <&0 & wait $!; s=$?; trap "" TERM; kill -TERM 0; exit $s' own)
  # The parent-death signal is set first, then the parent checked: a script
  # that ended before it was set is seen.
  exec setsid setpriv --pdeathsig "${run[0]}" bash -c '[ "$PPID" = "$1" ] && shift && exec "$@"' own "$$" "${run[@]:1}" "$@"
}

end_owned() {
  local pid
  for pid in "$@"; do kill -KILL -- "-$pid" 2>/dev/null; done
  return 0
}

wait_owned() {
  local status
  while :; do
    wait "$1" 2>/dev/null
    status=$?
    kill -0 "$1" 2>/dev/null || return "$status"
  done
}
