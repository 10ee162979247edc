#!/usr/bin/env bash
# The test command: set up what is missing, then for the GCC build
# (preset `default`) and the clang build (preset `clang`): build, then run
# side by side the build checks, the Windows tests and the pictures in the
# 32-bit Wine prefix (32-bit Windows) and the Windows tests in the 64-bit
# one (64-bit Windows running our 32-bit programs), each prefix in its own
# virtual X display with one wineserver. For the GCC build, the check kit
# is its 64-bit run. The clang build is built while the GCC build's Windows
# runs go on. Ends with a summary naming every run that failed, and the
# totals.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/build-tree.sh

began=$SECONDS
stage() { echo; echo "== $* ($(date +%T), $((SECONDS - began)) s in)"; }
failed=()
passed_tests=0
failed_tests=0
logs="$(mktemp -d)"
# A run still going when the command stops (a failed build) is ended; the
# command keeps its own exit status.
leave() {
  local status=$? running
  running="$(jobs -pr)"
  if [ -n "$running" ]; then
    kill $running 2>/dev/null || true
    wait || true
  fi
  rm -rf "$logs"
  exit "$status"
}
trap leave EXIT

# The 20-second case that shows the child waiting in its read runs once
# per build, in the 32-bit prefix: the 64-bit run and the check kit run the
# same programs again, and the wait would tell nothing new there.
once_per_build_filter='-ChildGreeterExchange.WaitsInTheReadWhileTheParentWritesNothing'

# count_run <what failed, if it fails> <log> <exit status>
# Adds one ctest run's totals, and records a failed run.
count_run() {
  local what="$1" log="$2" status="$3" total failures
  total=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$log" | tail -n1)
  failures=$(sed -n 's/.*, \([0-9]*\) tests failed out of [0-9]*$/\1/p' "$log" | tail -n1)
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

# The runs of one build, each into a log of its own, side by side:
# - the build checks, natively;
# - the Windows tests and the pictures in the 32-bit prefix;
# - the Windows tests in the 64-bit prefix, or for the GCC build the check
#   kit, unpacked outside the build tree and run with cmd (64-bit Windows
#   running 32-bit programs is one of the two systems the kit is for): the
#   kit runs every test program of that build, and running them from the
#   build tree there as well would check nothing new.
# The consumer projects run in one prefix per build: the GCC build's
# beside the kit in the 64-bit prefix, the clang build's in the 32-bit
# one. Their build is the same whichever prefix then runs the program, and
# across the two builds each consumer still runs on both systems.
declare -A names pids

# build_tree <preset>
build_tree() {
  local preset="$1"
  stage "build ($preset)"
  if [ "$preset" = default ]; then forget_other_generator build; else forget_other_generator "build-$preset"; fi
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
}

# start_run <slot> <name> <command...>: in the background, into its log.
start_run() {
  local slot="$1"
  names[$slot]="$2"
  shift 2
  "$@" > "$logs/$slot" 2>&1 &
  pids[$slot]=$!
  echo "started: ${names[$slot]}"
}

# finish_run <slot>: waits for it, prints its log, adds its totals.
finish_run() {
  local slot="$1" status=0
  wait "${pids[$slot]}" || status=$?
  echo
  echo "-- ${names[$slot]}: exit status $status ($((SECONDS - began)) s in)"
  cat "$logs/$slot"
  count_run "${names[$slot]}" "$logs/$slot" "$status"
}

start_build_checks() {
  local preset="$1"
  start_run "$preset-checks" "build checks of the '$preset' build" ctest --preset "$preset" -L build -j 2
}

# start_windows_run <preset> <name> <32|64> <ctest selection...>
# In that prefix, inside one virtual display with one persistent
# wineserver. The 32-bit run of each build holds the 20-second case.
start_windows_run() {
  local preset="$1" name="$2" arch="$3" filter=()
  shift 3
  [ "$arch" = 64 ] && filter=(GTEST_FILTER="$once_per_build_filter")
  start_run "$preset-$arch" "$name" env "${filter[@]}" CALVEX_WINE_ARCH="$arch" \
    xvfb-run -a -s "-screen 0 1024x768x24" scripts/with-wineserver.sh ctest --preset "$preset" "$@" -j 2
  # xvfb-run -a takes the first free display number: one start at a time.
  sleep 3
}

# One run per prefix at a time (each has its own display and wineserver):
# the clang build is built and checked while the GCC build's Windows runs
# go on, and its Windows runs start as each prefix comes free.
build_tree default
stage "tests (default build): build checks, Windows tests in the 32-bit prefix, the check kit and the consumers in the 64-bit prefix, side by side"
start_build_checks default
# The pictures take their run's display, alone (RUN_SERIAL).
start_windows_run default "Windows tests and the pictures of the 'default' build in the 32-bit Wine prefix" \
  32 -L '^(wine|pictures)$' -LE '^consumer$'
start_windows_run default "the check kit and the consumers of the 'default' build in the 64-bit Wine prefix" \
  64 -L '^(kit|consumer)$'
finish_run default-checks
build_tree clang
stage "tests (clang build): build checks, then Windows tests in each prefix as it comes free"
start_build_checks clang
finish_run default-32
start_windows_run clang "Windows tests, the consumers and the pictures of the 'clang' build in the 32-bit Wine prefix" \
  32 -L '^(wine|pictures)$'
finish_run default-64
start_windows_run clang "Windows tests of the 'clang' build in the 64-bit Wine prefix" \
  64 -L '^wine$' -LE '^consumer$'
finish_run clang-checks
finish_run clang-32
finish_run clang-64

stage "summary"
if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
else
  echo "every run passed"
fi
echo "test command: $((SECONDS - began)) s"
echo "tests: $passed_tests passed, $failed_tests failed"
[ ${#failed[@]} -eq 0 ]
