# Sourced: a virtual X display, an Xvfb that picks a free display number
# itself (-displayfd), so that any number can start at once. It is the
# caller's child, which the kernel ends when the caller ends, however it
# ends (parent-death signal TERM): the caller is the process that lives as
# long as the display is needed. Its output goes to a file.
#
#   start_display <folder>   writes <folder>/display (":N") and xvfb.pid
#   end_display <folder>

start_display() {
  local folder="$1" pid
  setpriv --pdeathsig TERM Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp \
    3>"$folder/display-number" >"$folder/xvfb.log" 2>&1 </dev/null &
  pid=$!
  echo "$pid" > "$folder/xvfb.pid"
  # Xvfb writes the display's number once it accepts clients.
  for _ in $(seq 300); do
    [ -s "$folder/display-number" ] && break
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "Xvfb ended at start: $(tail -n 5 "$folder/xvfb.log")" >&2
      return 1
    fi
    sleep 0.1
  done
  if [ ! -s "$folder/display-number" ]; then
    echo "Xvfb gave no display number within 30 s" >&2
    return 1
  fi
  echo ":$(head -n1 "$folder/display-number")" > "$folder/display"
}

# end_display <folder>: ends the display started there, if it still runs
# (the PID is checked to be an Xvfb's: it may have been given to another
# process since).
end_display() {
  local folder="$1" pid
  pid="$(cat "$folder/xvfb.pid" 2>/dev/null)"
  if [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = Xvfb ]; then
    kill "$pid" 2>/dev/null
  fi
  rm -f "$folder/xvfb.pid"
}
