# shellcheck shell=bash
# Sourced: a virtual X display, an Xvfb that picks a free display number
# itself (-displayfd), so that any number can start at once, logging to
# <folder>/xvfb.log. It is the caller's child, which the kernel ends when the
# caller ends, however it ends (parent-death signal).
#   start_display <folder>   writes <folder>/display (":N") and xvfb.pid
#   end_display <folder>
start_display() {
  local number reader
  exec {reader}< <(exec setpriv --pdeathsig TERM Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp \
    3>&1 >"$1/xvfb.log" 2>&1 </dev/null)
  echo "$!" > "$1/xvfb.pid"
  # Xvfb writes the number once it accepts clients; ended, it writes nothing.
  read -r -t 30 -u "$reader" number || number=
  exec {reader}<&-
  [ -n "$number" ] || { echo "Xvfb ended or gave no display number within 30 s: $(tail -n 5 "$1/xvfb.log")" >&2; return 1; }
  echo ":$number" > "$1/display"
}
# end_display <folder>: ends the display started there if it still runs (if
# the PID is still an Xvfb's: it may have been given to another process).
end_display() {
  local pid
  pid="$(cat "$1/xvfb.pid" 2>/dev/null)"
  [ -z "$pid" ] || [ "$(cat "/proc/$pid/comm" 2>/dev/null)" != Xvfb ] || kill "$pid" 2>/dev/null
  rm -f "$1/xvfb.pid"
}
