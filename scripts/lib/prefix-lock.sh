# Sourced after scripts/wine-env.sh: one command at a time in a Wine
# prefix, and a wineserver ended only by the command that started it.
#
# A command that runs programs in a prefix holds the prefix's lock, a file
# beside the prefix locked with flock(1) on descriptor 9, from before its
# wineserver starts until that server has ended. Children must not inherit
# the descriptor (start them with exec_closed, scripts/lib/processes.sh),
# or a program that outlives the command would keep the prefix taken. The
# lock file names the holder and the server it started. Another command
# waits for the lock a bounded time (CALVEX_PREFIX_WAIT seconds) and says
# whose it is.
#
# A wineserver belongs to a prefix by the prefix folder's device and inode:
# Wine names the server's folder, its working folder, server-DEV-INODE
# (hexadecimal). A path in a process's environment says nothing: a prefix
# at the same path in a container is another prefix with another server.

: "${CALVEX_PREFIX_WAIT:=1800}"
# How long a wineserver that no command of this project started (somebody's
# own Wine session in the prefix) is waited for.
: "${CALVEX_FOREIGN_SERVER_WAIT:=60}"
# A flock(1) still waiting for a lock, for the caller to end should it stop
# while waiting.
lock_waiter=

prefix_lock_file() { echo "${WINEPREFIX%/}.lock"; }

# prefix_server_folder: the name of the folder Wine gives this prefix's server.
prefix_server_folder() {
  local device inode
  read -r device inode < <(stat -L -c '%d %i' "$WINEPREFIX" 2>/dev/null) || return 1
  printf 'server-%x-%x\n' "$device" "$inode"
}

# prefix_server_pids: the wineservers that serve this prefix now.
prefix_server_pids() {
  local folder process name
  folder="$(prefix_server_folder)" || return 0
  for process in /proc/[0-9]*; do
    IFS= read -r name 2>/dev/null < "$process/comm" || continue
    [[ "$name" == wineserver* ]] || continue
    [ "$(basename "$(readlink "$process/cwd" 2>/dev/null)")" = "$folder" ] && echo "${process#/proc/}"
  done
  return 0
}

# lock_field <holder|server>: what the lock file records.
lock_field() { sed -n "s/^$1 //p" "$(prefix_lock_file)" 2>/dev/null | head -n1; }

# wait_for_no_server <seconds>: true once no server of this prefix runs.
wait_for_no_server() {
  local tries
  for ((tries = $1 * 2; tries > 0; tries--)); do
    [ -z "$(prefix_server_pids)" ] && return 0
    sleep 0.5
  done
  [ -z "$(prefix_server_pids)" ]
}

# end_prefix_server: ends the server of this prefix and every program it
# serves, and waits until it has gone (bounded: a server that will not end
# is killed).
end_prefix_server() {
  local pids
  [ -n "$(prefix_server_pids)" ] || return 0
  timeout 60 wineserver -k 9>&- 2>/dev/null
  timeout 60 wineserver -w 9>&- 2>/dev/null
  pids="$(prefix_server_pids)"
  [ -z "$pids" ] || { kill -KILL $pids 2>/dev/null; wait_for_no_server 10; }
  return 0
}

# take_prefix <who>: takes the prefix's lock, waiting at most
# CALVEX_PREFIX_WAIT seconds, then makes sure no server of the prefix
# runs: one that an earlier holder left behind (it ended without ending
# its server) is ended; anyone else's is waited for, a bounded time.
# Prints what it waited for; fails, saying why, when the prefix stays
# taken.
take_prefix() {
  local who="$1" lock began=$SECONDS left servers
  lock="$(prefix_lock_file)"
  mkdir -p "$(dirname "$lock")"
  exec 9>>"$lock"
  if ! flock -n 9; then
    echo "$who: waiting for the Wine prefix $WINEPREFIX, in use by $(lock_field holder) (at most $CALVEX_PREFIX_WAIT s)" >&2
    # In the background, so that a signal is handled while waiting: the
    # lock belongs to the open file, which this shell shares.
    flock -w "$CALVEX_PREFIX_WAIT" 9 &
    lock_waiter=$!
    if ! wait $lock_waiter; then
      echo "$who: the Wine prefix $WINEPREFIX is still in use after $CALVEX_PREFIX_WAIT s (by $(lock_field holder)); set CALVEX_PREFIX_WAIT to wait longer" >&2
      exit 1
    fi
    lock_waiter=
    echo "$who: took the Wine prefix $WINEPREFIX after $((SECONDS - began)) s" >&2
  fi
  servers="$(prefix_server_pids)"
  left="$(lock_field server)"
  if [ -n "$servers" ] && [ -n "$left" ] && grep -qx "$left" <<< "$servers"; then
    echo "$who: ending wineserver $left, left running in $WINEPREFIX by a command that ended without ending it" >&2
    end_prefix_server
  elif [ -n "$servers" ]; then
    echo "$who: waiting for wineserver $(echo $servers), which no command of this project started, to leave $WINEPREFIX (at most $CALVEX_FOREIGN_SERVER_WAIT s)" >&2
    if ! wait_for_no_server "$CALVEX_FOREIGN_SERVER_WAIT"; then
      echo "$who: the Wine prefix $WINEPREFIX is in use by wineserver $(echo $(prefix_server_pids)), which no command of this project started; end it (WINEPREFIX=$WINEPREFIX wineserver -k) or move the prefix (CALVEX_WINEPREFIX, CALVEX_WINEPREFIX64)" >&2
      exit 1
    fi
  fi
  printf 'holder %s\n' "$who (PID $$, in $PWD)" > "$lock"
}

# record_prefix_server: notes the running server in the lock file, for
# whoever takes the prefix next should this command end without ending it.
record_prefix_server() {
  printf 'holder %s\nserver %s\n' "$(lock_field holder)" "$(prefix_server_pids | head -n1)" > "$(prefix_lock_file)"
}

# release_prefix: ends this prefix's server and gives the lock up.
release_prefix() {
  end_prefix_server
  : > "$(prefix_lock_file)"
  exec 9>&-
}

# end_left_server: for a command that ran runs in this prefix and has
# ended them: should one have left its server running (it was killed
# before it could end it), the server is ended, unless another command has
# taken the prefix meanwhile.
end_left_server() {
  (
    exec 9>>"$(prefix_lock_file)"
    flock -n 9 || exit 0
    left="$(lock_field server)"
    if [ -n "$left" ] && prefix_server_pids | grep -qx "$left"; then
      echo "ending wineserver $left, left running in $WINEPREFIX"
      end_prefix_server
      : > "$(prefix_lock_file)"
    fi
  )
}
