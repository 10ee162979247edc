# shellcheck shell=bash
# Sourced by the run and test commands. take_tree <tree> <who>: holds the
# build tree (flock on the folder, which this shell keeps open) until the
# command ends, so that two commands of one checkout never use it at once;
# waits at most CALVEX_TREE_WAIT seconds, in the background so that a
# signal is handled meanwhile.
lock_waiter=
take_tree() {
  local fd wait="${CALVEX_TREE_WAIT:-1800}"
  mkdir -p "$1" && exec {fd}<"$1"
  flock -n "$fd" && return 0
  echo "$2: waiting for the build tree $1, in use by another command of this checkout (at most $wait s)"
  flock -w "$wait" "$fd" &
  lock_waiter=$!
  wait "$lock_waiter" && { lock_waiter=; return 0; }
  [ $? -ne 1 ] || echo "$2: the build tree $1 is still in use after $wait s" >&2
  kill "$lock_waiter" 2>/dev/null
  exit 1
}
