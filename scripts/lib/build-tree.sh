# Sourced by the run and test commands.

# forget_other_generator <build tree>
# A tree that an older checkout configured with another generator cannot
# be configured with the presets' one: its cache goes, its outputs stay
# until the build replaces them.
forget_other_generator() {
  local tree="$1" cache="$1/CMakeCache.txt"
  [ -f "$cache" ] || return 0
  grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache" && return 0
  echo "$tree was configured with another generator: configuring it anew"
  rm -rf "$cache" "$tree/CMakeFiles"
}

# take_tree <tree> <who>: this command's lock on a build tree (flock on the
# folder), held until the command ends or release_tree: two commands of
# one checkout never configure, build or test one tree at once. Waits at
# most CALVEX_TREE_WAIT seconds for another command to be done with it.
declare -A tree_locks
lock_waiter=
take_tree() {
  local tree="$1" who="$2" fd
  mkdir -p "$tree"
  exec {fd}<"$tree"
  tree_locks[$tree]=$fd
  flock -n "$fd" && return 0
  echo "$who: waiting for the build tree $tree, in use by another command of this checkout (at most ${CALVEX_TREE_WAIT:-1800} s)"
  # In the background, so that a signal is handled while waiting: the lock
  # belongs to the open folder, which this shell shares.
  flock -w "${CALVEX_TREE_WAIT:-1800}" "$fd" &
  lock_waiter=$!
  wait $lock_waiter
  case $? in
    0) lock_waiter= ;;
    1) echo "$who: the build tree $tree is still in use after ${CALVEX_TREE_WAIT:-1800} s" >&2; exit 1 ;;
    *) kill "$lock_waiter" 2>/dev/null; exit 1 ;;  # stopped by a signal while waiting
  esac
}

# release_tree <tree>
release_tree() {
  local fd="${tree_locks[$1]:-}"
  [ -z "$fd" ] || eval "exec $fd<&-"
  unset "tree_locks[$1]"
}
