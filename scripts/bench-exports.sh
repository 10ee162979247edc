#!/usr/bin/env bash
# Times each export of calvex.dll against a minimal routine of the same
# instructions, alternating the two in one run, and says whether this
# machine can resolve the difference at all (under an emulator it cannot).
# Usage: scripts/bench-exports.sh [build folder] [rounds]   (after a build;
# the folder is build/ by default, build-clang/ for the clang build)
set -euo pipefail
cd "$(dirname "$0")/.."
tree="${1:-build}"
program="$tree/benchmarks/exports/export_ticks.exe"
if [ ! -f "$program" ]; then
  echo "no $program: build first (cmake --build --preset default)" >&2
  exit 1
fi
exec scripts/with-wine-session.sh "$tree/wine-sessions/bench" 32 scripts/wine-exec "$program" ${2:+"$2"}
