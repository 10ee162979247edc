#!/usr/bin/env bash
# The test command: set up what is missing, build, run every test under
# Wine inside one virtual X display.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default
cmake --build --preset default
xvfb-run -a -s "-screen 0 1024x768x24" scripts/with-wineserver.sh ctest --preset default
