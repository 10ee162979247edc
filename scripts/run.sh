#!/usr/bin/env bash
# The run command (README): set up what it runs, build the deliverables and
# the tools that drive them, run the probe and the greeter's exchange in a
# Wine session on your display, or on a virtual one where the parent presses
# OK itself and pictures are taken. A picture not taken is one line saying why.
set -euo pipefail
cd "$(dirname "$0")/.."

# run.sh --show [parent's options]: the two runs, in the session.
if [ "${1:-}" = --show ]; then
  shift
  bin="$PWD/build-run/bin" out="$(mktemp)" failed=() status=0
  trap 'rm -f "$out"' EXIT
  echo "== arithprobe.exe, standard output to a file"
  scripts/wine-exec "$bin/arithprobe.exe" > "$out" || status=$?
  echo "exit status $status; the file holds:"
  cat "$out"
  xxd "$out"
  [ "$status" -eq 0 ] || failed+=("the probe ended with $status")
  printf ' 1\r\n 12\r\n' | cmp -s - "$out" || failed+=("the probe's output is not ' 1' and ' 12'")
  echo
  echo "== childgreeter.exe, started by a parent with pipes as its standard handles"
  status=0
  scripts/wine-exec build-run/tools/greeterparent.exe "$@" --child "Z:$bin/childgreeter.exe" "Hello from the parent" || status=$?
  echo "exit status $status"
  [ "$status" -eq 0 ] || failed+=("the exchange failed (the parent ended with $status)")
  [ ${#failed[@]} -eq 0 ] || { printf 'FAILED: %s\n' "${failed[@]}" >&2; exit 1; }
  exit 0
fi

stage() { echo "== $* ($(date +%T))"; }
stage "set-up"
scripts/setup.sh run
. scripts/lib/build-tree.sh
take_tree build-run "the run command"
stage "build: the deliverables and the tools that drive them"
# In a tree of its own, without the tests: nothing only they use can stop
# the run command, and build/ keeps the tests its last configuration gave
# it (so `ctest --preset default -R NAME` still finds them).
cmake --preset run >/dev/null
cmake --build --preset run
stage "run"
[ -z "${DISPLAY:-}" ] || CALVEX_SESSION_DISPLAY="$DISPLAY" exec scripts/wine-session.sh run build-run/wine-sessions/run 32 "$0" --show
scripts/wine-session.sh run build-run/wine-sessions/run 32 "$0" --show --press-ok
stage "pictures of the box and the console"
if pictures="$(scripts/pictures.sh --build build-run build-run/pictures 2>&1)"; then grep '^pictures: ' <<< "$pictures"
else echo "pictures: none taken: $(grep -v '^  ' <<< "$pictures" | tail -n1)"; fi
