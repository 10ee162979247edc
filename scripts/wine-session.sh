#!/usr/bin/env bash
# A Wine session (docs/testing.md, "Wine sessions"): a private copy of one
# of the project's prefixes, a virtual X display (or CALVEX_SESSION_DISPLAY)
# and one persistent wineserver, kept until it is stopped or its owner (by
# default the caller's parent: ctest, for a fixture's setup test) has ended.
#
#   scripts/wine-session.sh start <folder> <32|64> [owner PID]
#   scripts/wine-session.sh stop <folder>
#
# <folder>/env holds Wine's variables for the session (scripts/wine-exec
# reads it). A watcher holds <folder>.lock for the session's life and, once
# it is stopped or its owner has ended (a pidfd: never a later process),
# ends the server, the session's programs and the display and removes the
# copy; another session in the folder waits for the lock.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/lib/display.sh"
fail() { echo "wine-session: $*" >&2; exit 1; }

# copy_prefix <prefix> <copy>: program files, which Wine only reads, hard
# linked, the rest (the registry, rewritten in place) copied; across file
# systems, a whole copy.
copy_prefix() {
  if cp -al "$1" "$2" 2>/dev/null; then
    (cd "$1" && find . -type f ! \( -name '*.dll' -o -name '*.exe' -o -name '*.drv' -o -name '*.sys' -o -name '*.nls' \
      -o -name '*.ocx' -o -name '*.cpl' -o -name '*.acm' -o -name '*.vxd' -o -name '*.tlb' -o -name '*.ax' \) -print0 |
      xargs -0 -r cp -a --parents --remove-destination -t "$2")
  else
    rm -rf "$2" && cp -a "$1" "$2"
  fi
}

# end_server <folder>: the server, and with it every Wine program of the
# session (they outlive a killed server: it must be asked).
end_server() {
  [ ! -d "$1/prefix" ] || WINEPREFIX="$1/prefix" timeout 30 wineserver -k 2>/dev/null
  return 0
}

# watch <folder> <owner> <variables>: the session's life, in one process holding the
# lock (descriptor 8). The display is its child, which the kernel ends with
# it; the server gets a first client (the server alone does not let the
# first program start promptly), whose helpers write to a file so that the
# setup test is seen to end.
watch() {
  local folder="$1" owner="$2" stop= waiter=
  echo $$ > "$folder/watcher.pid"
  trap 'stop=1; [ -z "$waiter" ] || kill "$waiter" 2>/dev/null' TERM INT HUP
  {
    if [ -n "${CALVEX_SESSION_DISPLAY:-}" ]; then echo "$CALVEX_SESSION_DISPLAY" > "$folder/display"
    else start_display "$folder" || exit 1; fi
    printf "%s\nexport DISPLAY='%s' WINEPREFIX='%s'\n" "$3" "$(cat "$folder/display")" "$folder/prefix" > "$folder/env"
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
  local folder="$1" arch="$2" owner="$3" env prefix fd ready
  # Nothing the session leaves running holds a descriptor of its caller's
  # (a build tree's lock).
  for fd in $(ls "/proc/$BASHPID/fd"); do [ "$fd" -le 2 ] || eval "exec $fd>&-"; done
  # Made once by set-up; made here should it be missing or from another Wine.
  "$here/wine-prefix.sh" "$arch" && env="$("$here/wine-prefix.sh" "$arch" --env)" || exit 1
  prefix="$(eval "$env"; echo "$WINEPREFIX")"
  mkdir -p "$folder"
  exec 8>>"$folder.lock"
  if ! flock -n 8; then
    echo "wine-session: waiting for the session in $folder to end (at most ${CALVEX_SESSION_WAIT:-1800} s)" >&2
    flock -w "${CALVEX_SESSION_WAIT:-1800}" 8 || fail "the session in $folder is still running after ${CALVEX_SESSION_WAIT:-1800} s"
  fi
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
  local pid
  pid="$(cat "$1/watcher.pid" 2>/dev/null)"
  [ -z "$pid" ] || kill -TERM "$pid" 2>/dev/null
  # The lock is free once the watcher has ended everything, or was killed
  # outright: its display ended with it, its server is ended here.
  exec 8>>"$1.lock"
  flock -w 90 8 || fail "the session in $1 did not end within 90 s"
  end_server "$1"
  rm -rf "$1/prefix" "$1/env"
}

case "${1:-}" in
  start) [ $# -ge 3 ] || fail "usage: wine-session.sh start <folder> <32|64> [owner PID]"; start "$2" "$3" "${4:-$PPID}" ;;
  stop) [ $# -eq 2 ] || fail "usage: wine-session.sh stop <folder>"; stop "$2" ;;
  __watch) watch "$2" "$3" "$4" ;;
  *) fail "usage: wine-session.sh start <folder> <32|64> [owner PID] | stop <folder>" ;;
esac
