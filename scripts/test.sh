#!/usr/bin/env bash
# The test command: set up what is missing, then for the GCC build
# (preset `default`) and the clang build (preset `clang`): build, run the
# build checks once and every Windows test twice, in the 32-bit Wine prefix
# (32-bit Windows) and in the 64-bit one (64-bit Windows running our 32-bit
# programs), each run inside one virtual X display; the GCC build's check
# kit runs once. Ends with a summary naming every run that failed.
set -euo pipefail
cd "$(dirname "$0")/.."

stage() { echo; echo "== $* ($(date +%T))"; }
failed=()

stage "set-up"
scripts/setup.sh

# build_and_test <preset> [kit]
# With `kit`, also unpacks the check kit outside the build tree and runs
# it with cmd (once: it runs every Windows test program again).
build_and_test() {
  local preset="$1" with_kit="${2:-}" arch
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
  if [ "$with_kit" = kit ]; then
    stage "check kit ($preset build, 32-bit Wine prefix)"
    xvfb-run -a -s "-screen 0 1024x768x24" scripts/with-wineserver.sh ctest --preset "$preset" -L kit ||
      failed+=("the check kit of the '$preset' build")
  fi
}

build_and_test default kit
build_and_test clang

stage "summary"
if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "every run passed"
