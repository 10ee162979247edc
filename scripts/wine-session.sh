#!/usr/bin/env bash
# A Wine session (docs/testing.md, "Wine sessions"): a private copy of one of
# the project's prefixes, a virtual X display (or CALVEX_SESSION_DISPLAY) and
# one persistent wineserver, their variables in <folder>/env for wine-exec.
#   start <folder> <32|64> [owner PID]   until stopped or its owner (by default
#                                        the caller's parent: ctest) has ended
#   stop <folder>
#   run <folder> <32|64> <command...>    the command in a session of its own,
#                                        both owned (scripts/lib/own.sh)
# A watcher holds <folder>.lock for the session's life; another session in the
# folder waits for it.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/lib/display.sh"
fail() { echo "wine-session: $*" >&2; exit 1; }

# copy_prefix <prefix> <copy>: program files, which Wine only reads, hard
# linked, the rest (the registry, rewritten in place) copied; across file
# systems, a whole copy.
copy_prefix() {
  if cp -al "$1" "$2" 2>/dev/null; then
    (cd "$1" && find . -type f ! -regex '.*\.\(dll\|exe\|drv\|sys\|nls\|ocx\|cpl\|acm\|vxd\|tlb\|ax\)' -print0 |
      xargs -0 -r cp -a --parents --remove-destination -t "$2")
  else
    rm -rf "$2" && cp -a "$1" "$2"
  fi
}

# end_server <folder>: the server, and with it every Wine program of the
# session (they outlive a killed server: it must be asked).
end_server() { [ ! -d "$1/prefix" ] || WINEPREFIX="$1/prefix" timeout 30 wineserver -k 2>/dev/null; return 0; }

# watch <folder> <owner> <variables>: the session's life, in the process
# holding the lock (descriptor 8), until it is stopped or its owner has ended
# (a pidfd: never a later process). The display is its child; the server gets
# a first client (the server alone does not let the first program start
# promptly), whose helpers write to a file so that the setup test is seen to end.
watch() {
  local folder="$1" owner="$2" stop='' waiter=''
  echo $$ > "$folder/watcher.pid"
  trap 'stop=1; [ -z "$waiter" ] || kill "$waiter" 2>/dev/null' TERM INT HUP
  {
    if [ -n "${CALVEX_SESSION_DISPLAY:-}" ]; then echo "$CALVEX_SESSION_DISPLAY" > "$folder/display"
    else start_display "$folder" || exit 1; fi
    printf "%s\nexport DISPLAY='%s' WINEPREFIX='%s'\n" "$3" "$(cat "$folder/display")" "$folder/prefix" > "$folder/env"
    # shellcheck source=/dev/null # the session's variables, written when it starts
    . "$folder/env"
    wineserver -p && setsid wine cmd /c exit || exit 1
  } 8>&- >>"$folder/wine.log" 2>&1 </dev/null
  echo ready
  exec >>"$folder/wine.log"
  /usr/bin/python3 -c 'import os, select, sys; select.select([os.pidfd_open(int(sys.argv[1]))], [], [])' "$owner" 8>&- &
  waiter=$!
  [ -n "$stop" ] || wait "$waiter"
  trap '' TERM INT HUP
  end_server "$folder"
  end_display "$folder"
  wait
  rm -rf "$folder/prefix" "$folder/env" "$folder/watcher.pid"
}

start() {
  local folder="$1" arch="$2" owner="$3" wait="${CALVEX_SESSION_WAIT:-1800}" env prefix fd ready
  # Nothing the session leaves running holds a descriptor of its caller's
  # (a build tree's lock).
  # shellcheck disable=SC2045 # the names are descriptor numbers, never split or globbed
  for fd in $(ls "/proc/$BASHPID/fd"); do [ "$fd" -le 2 ] || eval "exec $fd>&-"; done
  # Made once by set-up; made here should it be missing or from another Wine.
  "$here/wine-prefix.sh" "$arch" && env="$("$here/wine-prefix.sh" "$arch" --env)" || exit 1
  prefix="$(eval "$env"; echo "$WINEPREFIX")"
  mkdir -p "$folder"
  exec 8>>"$folder.lock"
  flock -n 8 || { echo "wine-session: waiting for the session in $folder to end (at most $wait s)" >&2; flock -w "$wait" 8; } ||
    fail "the session in $folder is still running after $wait s"
  # A watcher killed outright left its server running.
  end_server "$folder"
  rm -rf "$folder" && mkdir -p "$folder"
  # Copied under the prefix's lock, shared: never while set-up makes it.
  (flock -s 7 && copy_prefix "$prefix" "$folder/prefix") 7>>"$prefix.lock" || fail "could not copy the Wine prefix $prefix"
  read -r ready < <(setsid "$0" __watch "$folder" "$owner" "$env" 2>>"$folder/wine.log" </dev/null)
  [ "$ready" = ready ] || fail "the session did not start; the end of $folder/wine.log: $(tail -n 5 "$folder/wine.log")"
  echo "wine-session: $arch-bit session in $folder on display $(cat "$folder/display")"
}

stop() {
  kill -TERM "$(cat "$1/watcher.pid" 2>/dev/null)" 2>/dev/null
  # The lock is free once the watcher has ended everything, or was killed
  # outright: its display ended with it, its server is ended here.
  exec 8>>"$1.lock"
  flock -w 90 8 || fail "the session in $1 did not end within 90 s"
  end_server "$1"
  rm -rf "$1/prefix" "$1/env"
}

run() {
  local folder child status=
  . "$here/lib/own.sh"
  folder="$(mkdir -p "$1" && cd "$1" && pwd)" || exit 1
  # shellcheck disable=SC2064 # each trap holds its own signal's status, expanded now
  for signal in TERM:143 INT:130 HUP:129; do trap "status=${signal#*:}; end_owned \"\$child\"" "${signal%:*}"; done
  own "$0" __inside "$folder" "${@:2}" <&0 &
  child=$!
  wait_owned "$child"
  status="${status:-$?}"
  # The copy of the prefix, once the session has ended (its lock is free).
  flock -w 90 "$folder.lock" rm -rf "$folder/prefix" "$folder/env"
  exit "$status"
}

# Inside the namespace: the session, owned by this process, then the command.
inside() {
  (start "$1" "$2" $$) >/dev/null || exit 1
  export CALVEX_WINE_SESSION="$1"
  # shellcheck source=/dev/null # the session's variables, written when it starts
  . "$1/env"
  "${@:3}"
}

usage="usage: wine-session.sh start <folder> <32|64> [owner PID] | stop <folder> | run <folder> <32|64> <command...>"
case "${1:-}" in
  start) [ $# -ge 3 ] || fail "$usage"; start "$2" "$3" "${4:-$PPID}" ;;
  stop) [ $# -eq 2 ] || fail "$usage"; stop "$2" ;;
  run) [ $# -ge 4 ] || fail "$usage"; shift; run "$@" ;;
  __inside) shift; inside "$@" ;;
  __watch) watch "$2" "$3" "$4" ;;
  *) fail "$usage" ;;
esac
