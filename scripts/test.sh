#!/usr/bin/env bash
# The test command: set up what is missing, then for the GCC build
# (preset `default`) and the clang build (preset `clang`): build, then run
# side by side the build checks, the Windows tests and the pictures in the
# 32-bit Wine prefix (32-bit Windows) and the Windows tests in the 64-bit
# one (64-bit Windows running our 32-bit programs), each prefix in its own
# virtual X display with one wineserver. For the GCC build, the check kit
# is its 64-bit run. Ends with a summary naming every run that failed, and
# the totals.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/build-tree.sh

began=$SECONDS
stage() { echo; echo "== $* ($(date +%T), $((SECONDS - began)) s in)"; }
failed=()
passed_tests=0
failed_tests=0
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT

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

# windows_run <32|64> <command...>: in that prefix, inside one virtual
# display with one persistent wineserver.
windows_run() {
  local arch="$1"
  shift
  CALVEX_WINE_ARCH=$arch xvfb-run -a -s "-screen 0 1024x768x24" scripts/with-wineserver.sh "$@"
}

stage "set-up"
scripts/setup.sh

# test_tree <preset> [kit]
# Builds one tree and runs its three independent runs side by side, each
# into a log of its own; prints the logs in order once all have ended.
# With `kit`, the 64-bit run unpacks the check kit outside the build tree
# and runs it with cmd (64-bit Windows running 32-bit programs is one of
# the two systems the kit is for).
# The consumer projects run in one prefix per tree: the GCC build's beside
# the kit in the 64-bit prefix, the clang build's in the 32-bit one. Their
# build is the same whichever prefix then runs the program, and across the
# two trees each consumer still runs on both systems.
test_tree() {
  local preset="$1" with_kit="${2:-}" names=() pids=() i status
  local run32=(-L '^(wine|pictures)$') run64=(-L '^wine$' -LE '^consumer$')
  stage "build ($preset)"
  if [ "$preset" = default ]; then forget_other_generator build; else forget_other_generator "build-$preset"; fi
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  names[1]="Windows tests and the pictures of the '$preset' build in the 32-bit Wine prefix, the consumers included"
  names[2]="Windows tests of the '$preset' build in the 64-bit Wine prefix"
  if [ "$with_kit" = kit ]; then
    # The kit runs every test program of this build from its unpacked copy,
    # in the 64-bit prefix: running them from the build tree there as well
    # would check nothing new. The consumers are no programs of the kit.
    run32=(-L '^(wine|pictures)$' -LE '^consumer$')
    run64=(-L '^(kit|consumer)$')
    names[1]="Windows tests and the pictures of the '$preset' build in the 32-bit Wine prefix"
    names[2]="the check kit and the consumers of the '$preset' build in the 64-bit Wine prefix"
  fi
  stage "tests ($preset build): build checks, Windows tests in both prefixes${with_kit:+ (the 64-bit ones through the check kit)}, side by side"
  names[0]="build checks of the '$preset' build"
  ctest --preset "$preset" -L build -j 2 > "$logs/$preset-0" 2>&1 &
  pids[0]=$!
  # The pictures take this run's display, alone (RUN_SERIAL).
  windows_run 32 ctest --preset "$preset" "${run32[@]}" -j 2 > "$logs/$preset-1" 2>&1 &
  pids[1]=$!
  # xvfb-run -a takes the first free display number: one start at a time.
  sleep 3
  GTEST_FILTER="$once_per_build_filter" windows_run 64 ctest --preset "$preset" "${run64[@]}" -j 2 \
    > "$logs/$preset-2" 2>&1 &
  pids[2]=$!
  for i in 0 1 2; do
    status=0
    wait "${pids[$i]}" || status=$?
    echo
    echo "-- ${names[$i]}: exit status $status ($((SECONDS - began)) s in)"
    cat "$logs/$preset-$i"
    count_run "${names[$i]}" "$logs/$preset-$i" "$status"
  done
}

test_tree default kit
test_tree clang

stage "summary"
if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
else
  echo "every run passed"
fi
echo "test command: $((SECONDS - began)) s"
echo "tests: $passed_tests passed, $failed_tests failed"
[ ${#failed[@]} -eq 0 ]
