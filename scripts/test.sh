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
passed_tests=0
failed_tests=0
ctest_log="$(mktemp)"
trap 'rm -f "$ctest_log"' EXIT

# run_ctest <what failed, if it fails> <command...>
# Runs one ctest command, keeps its output for the totals, and records a
# failed run.
run_ctest() {
  local what="$1" status total failures
  shift
  set +e
  "$@" 2>&1 | tee "$ctest_log"
  status=${PIPESTATUS[0]}
  set -e
  total=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$ctest_log" | tail -n1)
  failures=$(sed -n 's/.*, \([0-9]*\) tests failed out of [0-9]*$/\1/p' "$ctest_log" | tail -n1)
  passed_tests=$((passed_tests + ${total:-0} - ${failures:-0}))
  failed_tests=$((failed_tests + ${failures:-0}))
  if [ "$status" -ne 0 ]; then
    failed+=("$what")
    # A run that failed before counting its tests still counts as one.
    [ "${failures:-0}" -gt 0 ] || failed_tests=$((failed_tests + 1))
  fi
}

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
  run_ctest "build checks of the '$preset' build" ctest --preset "$preset" -L build
  for arch in 32 64; do
    stage "Windows tests ($preset build, $arch-bit Wine prefix)"
    run_ctest "Windows tests of the '$preset' build in the $arch-bit Wine prefix" \
      env CALVEX_WINE_ARCH=$arch xvfb-run -a -s "-screen 0 1024x768x24" \
      scripts/with-wineserver.sh ctest --preset "$preset" -L wine
  done
  if [ "$with_kit" = kit ]; then
    stage "check kit ($preset build, 32-bit Wine prefix)"
    run_ctest "the check kit of the '$preset' build" \
      xvfb-run -a -s "-screen 0 1024x768x24" scripts/with-wineserver.sh ctest --preset "$preset" -L kit
  fi
}

build_and_test default kit
build_and_test clang

stage "summary"
if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
else
  echo "every run passed"
fi
echo "tests: $passed_tests passed, $failed_tests failed"
[ ${#failed[@]} -eq 0 ]
