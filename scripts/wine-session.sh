#!/usr/bin/env bash
# A Wine session: a private copy of one of the project's Wine prefixes, a
# virtual X display and one persistent wineserver, for the programs that a
# test run (or a command) starts in it. Started by one process, its owner
# (by default the caller's parent: ctest, for a fixture's setup test), and
# kept until it is stopped or its owner has ended, whichever comes first.
#
#   scripts/wine-session.sh start <folder> <32|64> [owner PID]
#   scripts/wine-session.sh stop <folder>
#
# <folder>/env sets DISPLAY, WINEPREFIX and Wine's other variables for the
# programs run in the session (scripts/wine-exec reads it when
# CALVEX_WINE_SESSION names the folder). CALVEX_SESSION_DISPLAY, when set,
# is the display to use (yours, to watch the programs) instead of a
# virtual one.
#
# The copy shares the project's prefix's program files through hard links
# (Wine only reads them) and copies every other file (the registry, .ini
# files, which Wine rewrites in place), so that nothing a session does
# reaches the prefix or another session. A watcher process, which holds the
# folder's lock for the session's life, ends the server, every Wine
# program of the session and the display once the session is stopped or
# its owner has ended (it holds a pidfd of the owner: a killed ctest leaves
# nothing running), then removes the copy. Another session in the same
# folder waits for the lock.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/lib/display.sh"

fail() { echo "wine-session: $*" >&2; exit 1; }

# How long a start waits for another session in the same folder to end.
: "${CALVEX_SESSION_WAIT:=1800}"

# The files of a prefix that Wine never writes once the prefix is made:
# its programs, libraries and language tables.
program_files=(\( -name '*.dll' -o -name '*.exe' -o -name '*.drv' -o -name '*.sys' -o -name '*.nls' \
  -o -name '*.ocx' -o -name '*.cpl' -o -name '*.acm' -o -name '*.vxd' -o -name '*.tlb' -o -name '*.ax' \))

# copy_prefix <prefix> <copy>: hard links where both lie on one file
# system; elsewhere a whole copy.
copy_prefix() {
  local prefix="$1" copy="$2"
  if [ "$(stat -c %d "$prefix")" != "$(stat -c %d "$(dirname "$copy")")" ]; then
    cp -a "$prefix" "$copy"
    return
  fi
  cp -al "$prefix" "$copy" || return 1
  (cd "$prefix" && find . -type f ! "${program_files[@]}" -print0 |
    xargs -0 -r cp -a --parents --remove-destination -t "$copy")
}

# session_display <folder>: CALVEX_SESSION_DISPLAY, or a virtual display.
session_display() {
  local folder="$1"
  if [ -n "${CALVEX_SESSION_DISPLAY:-}" ]; then
    echo "$CALVEX_SESSION_DISPLAY" > "$folder/display"
  else
    start_display "$folder"
  fi
}

# write_env <folder> <arch>
write_env() {
  local folder="$1" arch="$2" wine_arch=win32
  [ "$arch" = 32 ] || wine_arch=win64
  {
    echo "export DISPLAY='$(cat "$folder/display")'"
    echo "export WINEPREFIX='$folder/prefix'"
    echo "export WINEARCH=$wine_arch"
    echo "export WINEDEBUG='${WINEDEBUG:--all}'"
    echo "export WINEDLLOVERRIDES='${WINEDLLOVERRIDES:-mscoree=;mshtml=}'"
  } > "$folder/env"
}

# start_server <folder>: the persistent server, then a first client (the
# server alone is not enough for the first program to start promptly).
# Wine's own programs that the client starts (services, the desktop) keep
# their output in a file, so that the setup test is seen to end.
start_server() {
  local folder="$1"
  . "$folder/env"
  wineserver -p >>"$folder/wine.log" 2>&1 </dev/null &&
    setsid wine cmd /c exit >>"$folder/wine.log" 2>&1 </dev/null
}

# end_server <folder>: the session's server and with it every Wine program
# of the session (they outlive a server that was killed: it must be asked).
end_server() {
  [ ! -d "$1/prefix" ] || WINEPREFIX="$1/prefix" timeout 30 wineserver -k 2>/dev/null
  return 0
}

# watch <folder> <arch> <owner>: the session's life, in one process that
# holds the folder's lock (descriptor 8) throughout. Starts the display (its
# child, which the kernel ends should this process end, however it ends)
# and the server; says "ready"; waits until the session is stopped (TERM)
# or its owner has ended; then ends the server, every Wine program of the
# session and the display, and removes the copy.
watch() {
  local folder="$1" arch="$2" owner="$3" stop= waiter=
  echo $$ > "$folder/watcher.pid"
  trap 'stop=1; [ -z "$waiter" ] || kill "$waiter" 2>/dev/null' TERM INT HUP
  { session_display "$folder" && write_env "$folder" "$arch" && start_server "$folder"; } 8>&- || exit 1
  echo ready
  exec >>"$folder/wine.log"
  # A pidfd of the owner becomes readable when it ends: unlike its PID,
  # it can never stand for a later process.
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
  local folder="$1" arch="$2" owner="$3" prefix fd ready
  # Nothing the session leaves running holds a descriptor of its caller's
  # (a build tree's lock).
  for fd in $(ls "/proc/$BASHPID/fd"); do
    [ "$fd" -gt 2 ] && eval "exec $fd>&-"
  done
  case "$arch" in 32|64) ;; *) fail "the architecture must be 32 or 64, not '$arch'" ;; esac
  prefix="$(CALVEX_WINE_ARCH=$arch; . "$here/wine-env.sh"; echo "$WINEPREFIX")"
  # Made once by set-up; made here should it be missing or from another Wine.
  "$here/wine-prefix.sh" "$arch" || exit 1
  kill -0 "$owner" 2>/dev/null || fail "no process $owner to own the session"
  mkdir -p "$folder"
  exec 8>>"$folder.lock"
  if ! flock -n 8; then
    echo "wine-session: waiting for the session in $folder to end (at most $CALVEX_SESSION_WAIT s)" >&2
    flock -w "$CALVEX_SESSION_WAIT" 8 || fail "the session in $folder is still running after $CALVEX_SESSION_WAIT s"
  fi
  # A watcher killed outright left the server running.
  end_server "$folder"
  rm -rf "$folder"
  mkdir -p "$folder"
  # The prefix is read under its lock, shared: it is never copied while
  # set-up makes it (scripts/wine-prefix.sh).
  (flock -s 7 && copy_prefix "$prefix" "$folder/prefix") 7>>"$prefix.lock" ||
    fail "could not copy the Wine prefix $prefix"
  read -r ready < <(setsid "$0" __watch "$folder" "$arch" "$owner" 2>>"$folder/wine.log" </dev/null)
  [ "$ready" = ready ] || fail "the session did not start; the end of $folder/wine.log: $(tail -n 5 "$folder/wine.log")"
  echo "wine-session: $arch-bit session in $folder on display $(cat "$folder/display")"
}

stop() {
  local folder="$1" pid
  pid="$(cat "$folder/watcher.pid" 2>/dev/null)"
  [ -z "$pid" ] || kill -TERM "$pid" 2>/dev/null
  # The lock is free once the watcher has ended everything, or was killed
  # outright: its display ended with it, its server is ended here.
  exec 8>>"$folder.lock"
  flock -w 90 8 || fail "the session in $folder did not end within 90 s"
  end_server "$folder"
  rm -rf "$folder/prefix" "$folder/env"
}

case "${1:-}" in
  start) [ $# -ge 3 ] || fail "usage: wine-session.sh start <folder> <32|64> [owner PID]"; start "$2" "$3" "${4:-$PPID}" ;;
  stop) [ $# -eq 2 ] || fail "usage: wine-session.sh stop <folder>"; stop "$2" ;;
  __watch) watch "$2" "$3" "$4" ;;
  *) fail "usage: wine-session.sh start <folder> <32|64> [owner PID] | stop <folder>" ;;
esac
