#!/usr/bin/env bash
# Pictures of what two deliverables show a person, taken under a virtual X
# display:
#   childgreeter-box.png    the greeter's message box, the child started by
#                           the greeter parent tool with a short message
#   arithprobe-console.png  a console window with a few earlier lines, after
#                           the probe drew its two lines at the cursor
#
#   scripts/pictures.sh [--build DIR] [OUT_DIR]
#
# DIR is the build tree (default build), OUT_DIR where the pictures go
# (default docs). Each picture is the window alone, taken once two takes in
# a row are the same, so that it is fully drawn; the PNGs carry no time or
# text chunks, so that a run gives the same bytes as the last.
#
# Runs in the 32-bit Wine session that CALVEX_WINE_SESSION names (the
# pictures test runs in its tree's session, alone on its display), or else
# in a session of its own in DIR/wine-sessions/pictures.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    -*) echo "usage: scripts/pictures.sh [--build DIR] [OUT_DIR]" >&2; exit 2 ;;
    *) break ;;
  esac
done
out="${1:-docs}"
build="$(cd "$build" && pwd)"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

# The bounds on every wait, generous for emulation: for a program's next
# line of output or its end, and for a window the program has already
# reported (a missing one is a wrong title, not a slow start).
readonly line_seconds=60
readonly window_seconds=10

if [ -z "${CALVEX_WINE_SESSION:-}" ]; then
  exec scripts/with-wine-session.sh "$build/wine-sessions/pictures" 32 "$0" --build "$build" "$out"
fi
[ -r "$CALVEX_WINE_SESSION/env" ] || { echo "pictures: no Wine session runs in $CALVEX_WINE_SESSION" >&2; exit 1; }
# Its display, for the X tools below.
. "$CALVEX_WINE_SESSION/env"

fail() { echo "pictures: $*" >&2; exit 1; }

# The X window of the given title, once it is mapped.
window_named() {
  local title="$1" id
  for _ in $(seq $((window_seconds * 5))); do
    id="$(xwininfo -name "$title" 2>/dev/null | awk '/Map State: IsViewable/{v=1} /Window id:/{id=$4} END{if (v) print id}')"
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.2
  done
  return 1
}

# end_of <pid>: the program's exit status, once it has ended; 124 when it
# is still running after the bound.
end_of() {
  local pid="$1"
  for _ in $(seq $((line_seconds * 5))); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid"; return; }
    sleep 0.2
  done
  return 124
}

# picture <X window> <PNG file>: the window once it has stopped changing.
picture() {
  local window="$1" png="$2"
  local last="$png.last.xwd" now="$png.now.xwd"
  xwd -id "$window" -silent > "$last"
  for _ in $(seq 50); do
    sleep 0.2
    xwd -id "$window" -silent > "$now"
    cmp -s "$last" "$now" && break
    mv "$now" "$last"
  done
  convert "xwd:$now" -strip -define png:exclude-chunks=date,time "png:$png"
  rm -f "$last" "$now"
}

# read_until <fd> <pattern>: reads lines of a program's output, showing
# them, until one matches.
read_until() {
  local fd="$1" pattern="$2" line
  while IFS= read -r -t "$line_seconds" line <&"$fd"; do
    echo "  $line"
    [[ "$line" == $pattern ]] && return 0
  done
  return 1
}

take_box_picture() {
  coproc PARENT { scripts/wine-exec "$build/tools/greeterparent.exe" --press-ok --hold \
    --child "Z:$build/bin/childgreeter.exe" "Hello from the parent" 2>&1; }
  local window pid="$PARENT_PID"
  read_until "${PARENT[0]}" '*box caption*' || fail "the greeter's box did not appear within ${line_seconds} s"
  window="$(window_named Vek)" || fail "no window titled Vek (the greeter's box) within ${window_seconds} s"
  picture "$window" "$out/childgreeter-box.png"
  echo >&"${PARENT[1]}"
  read_until "${PARENT[0]}" 'parent: the child answered*' || fail "the greeter did not answer within ${line_seconds} s"
  end_of "$pid" || fail "the greeter parent tool failed or did not end within ${line_seconds} s"
}

take_console_picture() {
  coproc CONSOLE { scripts/wine-exec "$build/tools/probeconsole.exe" \
    --probe "Z:$build/bin/arithprobe.exe" 2>&1; }
  local window pid="$CONSOLE_PID"
  read_until "${CONSOLE[0]}" 'ready:*' || fail "the probe's console did not get ready within ${line_seconds} s"
  window="$(window_named arithprobe.exe)" ||
    fail "no window titled arithprobe.exe (the probe's console) within ${window_seconds} s"
  picture "$window" "$out/arithprobe-console.png"
  echo >&"${CONSOLE[1]}"
  end_of "$pid" || fail "the probe failed in its console, or it did not end within ${line_seconds} s"
}

take_box_picture
take_console_picture
echo "pictures: $out/childgreeter-box.png"
echo "pictures: $out/arithprobe-console.png"
