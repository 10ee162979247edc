#!/usr/bin/env bash
# The test command: set up what is missing, build, run the build checks
# once and every Windows test twice, in the 32-bit Wine prefix (32-bit
# Windows) and in the 64-bit one (64-bit Windows running our 32-bit
# programs), each run inside one virtual X display. Ends with a summary
# naming every run that failed.
set -euo pipefail
cd "$(dirname "$0")/.."

stage() { echo; echo "== $*"; }
failed=()

stage "set-up"
scripts/setup.sh

# build_and_test <preset>
build_and_test() {
  local preset="$1" arch
  stage "build ($preset)"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  stage "build checks ($preset)"
  ctest --preset "$preset" -L build || failed+=("build checks of the '$preset' build")
  for arch in 32 64; do
    stage "Windows tests ($preset build, $arch-bit Wine prefix)"
    CALVEX_WINE_ARCH=$arch xvfb-run -a -s "-screen 0 1024x768x24" \
      scripts/with-wineserver.sh ctest --preset "$preset" -L wine ||
      failed+=("Windows tests of the '$preset' build in the $arch-bit Wine prefix")
  done
}

build_and_test default
build_and_test clang

stage "summary"
if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "every run passed"
