#!/usr/bin/env bash
# scripts/pictures.sh [--build DIR] [OUT_DIR]: what two deliverables show a
# person, from the build tree DIR (build) into OUT_DIR (docs):
#   childgreeter-box.png    the greeter's box, the child started by the
#                           greeter parent tool with a short message
#   arithprobe-console.png  a console with a few earlier lines, after the
#                           probe drew its two lines at the cursor
#   pictures-wine.txt       the version of the Wine that drew them
# Each is the window alone once two takes in a row are the same (fully
# drawn), in a PNG with no time or text chunks (the same bytes each run).
# In the 32-bit Wine session CALVEX_WINE_SESSION names (the pictures test's,
# alone on its display), or else in one of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
[ "${1:-}" != --build ] || { build="$2"; shift 2; }
[[ $# -le 1 && "${1:-}" != -* ]] || { echo "usage: scripts/pictures.sh [--build DIR] [OUT_DIR]" >&2; exit 2; }
build="$(cd "$build" && pwd)"
mkdir -p "${1:-docs}"
out="$(cd "${1:-docs}" && pwd)"
[ -n "${CALVEX_WINE_SESSION:-}" ] ||
  exec scripts/wine-session.sh run "$build/wine-sessions/pictures" 32 "$0" --build "$build" "$out"
# shellcheck source=/dev/null # the session's variables, written when it starts
. "$CALVEX_WINE_SESSION/env"  # its display, for the X tools

# The bounds on every wait, generous for emulation: for a program's next
# line of output, for its whole run, and for a window the program has
# already reported (a missing one is a wrong title, not a slow start).
line_seconds=60 run_seconds=300 window_seconds=10
fail() { echo "pictures: $*" >&2; exit 1; }

# window_named <title>: the X window of that title, once it is mapped.
window_named() {
  for _ in $(seq $((window_seconds * 5))); do
    xwininfo -name "$1" 2>/dev/null | awk '/Window id:/ { id = $4 } /Map State: IsViewable/ { print id; found = 1 } END { exit !found }' &&
      return 0
    sleep 0.2
  done
  return 1
}

# picture <X window> <PNG file>: the window, once it has stopped changing.
picture() {
  xwd -id "$1" -silent > "$2.last"
  for _ in $(seq 50); do
    sleep 0.2
    xwd -id "$1" -silent > "$2.now"
    if cmp -s "$2.last" "$2.now"; then
      convert "xwd:$2.now" -strip -define png:exclude-chunks=date,time "png:$2"
      rm -f "$2.last" "$2.now"
      return 0
    fi
    mv "$2.now" "$2.last"
  done
  fail "the window for $(basename "$2") was still changing after 10 s"
}

# read_until <fd> <pattern>: a program's lines, shown, until one matches.
read_until() {
  local line
  # shellcheck disable=SC2053 # the pattern is a glob on purpose
  while IFS= read -r -t "$line_seconds" line <&"$1"; do echo "  $line"; [[ "$line" != $2 ]] || return 0; done
  return 1
}

coproc PARENT { timeout "$run_seconds" scripts/wine-exec "$build/tools/greeterparent.exe" --press-ok --hold \
  --child "Z:$build/bin/childgreeter.exe" "Hello from the parent" 2>&1; }
pid="$PARENT_PID"  # unset once the coprocess has ended
read_until "${PARENT[0]}" '*box caption*' || fail "the greeter's box did not appear within $line_seconds s"
window="$(window_named Vek)" || fail "no window titled Vek (the greeter's box) within $window_seconds s"
picture "$window" "$out/childgreeter-box.png"
echo >&"${PARENT[1]}"
read_until "${PARENT[0]}" 'parent: the child answered*' || fail "the greeter did not answer within $line_seconds s"
wait "$pid" || fail "the greeter parent tool failed (status $?; 124: still running after $run_seconds s)"

coproc CONSOLE { timeout "$run_seconds" scripts/wine-exec "$build/tools/probeconsole.exe" --probe "Z:$build/bin/arithprobe.exe" 2>&1; }
pid="$CONSOLE_PID"
read_until "${CONSOLE[0]}" 'ready:*' || fail "the probe's console did not get ready within $line_seconds s"
window="$(window_named arithprobe.exe)" || fail "no window titled arithprobe.exe (the probe's console) within $window_seconds s"
picture "$window" "$out/arithprobe-console.png"
echo >&"${CONSOLE[1]}"
wait "$pid" || fail "the probe failed in its console (status $?; 124: still running after $run_seconds s)"
# The Wine that drew them: another draws the same windows with other pixels.
wine --version > "$out/pictures-wine.txt"
echo "pictures: $out/childgreeter-box.png"
echo "pictures: $out/arithprobe-console.png"
