#!/usr/bin/env bash
# The run command: set up what it runs where missing (the test command
# sets up the rest), build the deliverables, and run the system's main
# job: the probe's two lines, then the child greeter's exchange with a
# parent. Without an X display, a virtual one is used, the
# parent presses the box's OK button itself, and pictures of the box and of
# the probe's console are saved in build/run/. Ends with 0 when the build,
# the probe and the exchange succeeded: a picture that could not be taken
# is one line saying why.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/build-tree.sh

stage() { echo "== $* ($(date +%T))"; }

stage "set-up"
scripts/setup.sh run
# Another command of this checkout (the test command) may be using the
# build tree: it is this command's once that one is done with it.
take_tree build "the run command"
stage "build: the deliverables and the tools that drive them"
# Configured without the tests: nothing that only the tests use (their
# framework, the consumer projects' compilers) can stop the run command.
forget_other_generator build
cmake --preset default -DCALVEX_BUILD_TESTS=OFF >/dev/null
cmake --build --preset run
stage "run"
# In a copy of the 32-bit Wine prefix made by set-up, on your display if
# you have one.
if [ -n "${DISPLAY:-}" ]; then
  CALVEX_SESSION_DISPLAY="$DISPLAY" exec scripts/with-wine-session.sh build/wine-sessions/run 32 scripts/show.sh
fi
scripts/with-wine-session.sh build/wine-sessions/run 32 scripts/show.sh --press-ok
# Nobody sees a virtual display: pictures of the box and the console instead.
stage "pictures of the box and the console"
if ! pictures="$(scripts/pictures.sh build/run 2>&1)"; then
  echo "pictures: none taken: $(grep -v '^  ' <<< "$pictures" | tail -n1)"
  exit 0
fi
grep '^pictures: ' <<< "$pictures"
