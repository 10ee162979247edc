#!/usr/bin/env bash
# The run command: set up what is missing, build, and run the system's
# main job: the probe's two lines, then the child greeter's exchange with a
# parent. Without an X display, a virtual one is used and the parent
# presses the box's OK button itself.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default
if [ -n "${DISPLAY:-}" ]; then
  exec scripts/with-wineserver.sh scripts/show.sh
fi
exec xvfb-run -a -s "-screen 0 1024x768x24" scripts/with-wineserver.sh scripts/show.sh --press-ok
