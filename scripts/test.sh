#!/usr/bin/env bash
# The test command: set up what is missing, then for the GCC build
# (preset `default`) and the clang build (preset `clang`): build, then run
# side by side the build checks, the Windows tests and the pictures in the
# 32-bit Wine prefix (32-bit Windows) and the Windows tests in the 64-bit
# one (64-bit Windows running our 32-bit programs), each prefix in a
# virtual X display of its own with one wineserver. For the GCC build, the
# check kit is its 64-bit run. The clang build is built while the GCC
# build's Windows runs go on. Ends with a summary naming every run that
# failed, and the totals, read from the runs' JUnit files.
#
# Every run (a build included) starts in a process group of its own, and
# is awaited as it ends. However the command ends (every run done, a run
# or a build failed, a signal: TERM, INT, HUP), each group still running is
# ended whole, the wineservers of the prefixes are ended, every run's log
# is printed and the summary follows. The build trees are this command's
# while it runs; the Wine prefixes are each run's while it runs.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/build-tree.sh
. scripts/lib/processes.sh
. scripts/lib/totals.sh

began=$SECONDS
stage() { echo; echo "== $* ($(date +%T), $((SECONDS - began)) s in)"; }
processors="$(nproc)"
logs="$(mktemp -d)"
stopped_by=

# Per run (a slot): its name, the PID of its process group's leader, its
# state (running, passed, failed, or not run when its build failed), its
# build tree.
declare -A names pids states trees
order=()
# What a run's ctest runs inside (a display, a wineserver), for ctest_run.
run_prefix=()
failed=()

# The 20-second case that shows the child waiting in its read runs once
# per build, in the 32-bit prefix: the 64-bit run and the check kit run the
# same programs again, and the wait would tell nothing new there
# (GTEST_FILTER reaches the kit's programs through the environment).
once_per_build_filter='-ChildGreeterExchange.WaitsInTheReadWhileTheParentWritesNothing'

tree_of() { if [ "$1" = default ]; then echo build; else echo "build-$1"; fi; }
results_of() { echo "$PWD/$(tree_of "$1")/test-results"; }

# start_run <slot> <preset> <name> <command...>: in the background, in a
# process group of its own (setsid), into its log.
start_run() {
  local slot="$1" preset="$2"
  names[$slot]="$3"
  trees[$slot]="$preset"
  shift 3
  setsid "$@" > "$logs/$slot" 2>&1 < /dev/null &
  pids[$slot]=$!
  states[$slot]=running
  order+=("$slot")
  echo "started: ${names[$slot]}"
}

# skip_run <slot> <name> <why>: a run that cannot start.
skip_run() {
  names[$1]="$2"
  states[$1]="not run"
  order+=("$1")
  echo "not started: $2 ($3)"
}

running_slots() {
  local slot
  for slot in "${!states[@]}"; do [ "${states[$slot]}" = running ] && echo "$slot"; done
  return 0
}

# finish_run <slot> <exit status>: prints its log and records how it ended.
# A failed run whose JUnit file shows no failure (a build, or a run that
# ended before its tests) gets a file of its own, so that it counts.
finish_run() {
  local slot="$1" status="$2" junit counts
  echo
  echo "-- ${names[$slot]}: exit status $status ($((SECONDS - began)) s in)"
  cat "$logs/$slot"
  if [ "$status" -eq 0 ]; then
    states[$slot]=passed
    return
  fi
  states[$slot]=failed
  failed+=("${names[$slot]}")
  junit="$(results_of "${trees[$slot]}")/$slot.xml"
  read -r _ counts _ < <(junit_counts "$junit")
  [ "$counts" -gt 0 ] ||
    junit_failure "$(results_of "${trees[$slot]}")/$slot-ended.xml" "$slot" "${names[$slot]}: exit status $status"
}

# ctest_run <slot> <preset> <name> <ctest arguments...>: the build's
# ctest, its JUnit file named by the slot.
ctest_run() {
  local slot="$1" preset="$2" name="$3"
  shift 3
  start_run "$slot" "$preset" "$name" "${run_prefix[@]}" \
    ctest --preset "$preset" -j "$processors" --output-junit "$(results_of "$preset")/$slot.xml" "$@"
  run_prefix=()
}

# windows_run <preset> <32|64>: that build's Windows run in that prefix,
# inside a display of its own with one persistent wineserver. The 32-bit
# run holds the pictures (alone on the display: RUN_SERIAL) and the
# 20-second case; for the GCC build the 64-bit run is the check kit's, the
# consumers beside it, and the clang build's consumers run in its 32-bit
# run.
windows_run() {
  local preset="$1" arch="$2" name selection=()
  case "$preset-$arch" in
    default-32)
      name="Windows tests and the pictures of the 'default' build in the 32-bit Wine prefix"
      selection=(-L '^(wine|pictures)$' -LE '^consumer$') ;;
    default-64)
      name="the check kit and the consumers of the 'default' build in the 64-bit Wine prefix"
      selection=(-L '^(kit|consumer)$') ;;
    clang-32)
      name="Windows tests, the consumers and the pictures of the 'clang' build in the 32-bit Wine prefix"
      selection=(-L '^(wine|pictures)$') ;;
    clang-64)
      name="Windows tests of the 'clang' build in the 64-bit Wine prefix"
      selection=(-L '^wine$' -LE '^consumer$') ;;
  esac
  run_prefix=(env CALVEX_WINE_ARCH="$arch" scripts/with-display.sh scripts/with-wineserver.sh)
  [ "$arch" = 64 ] && run_prefix=(env GTEST_FILTER="$once_per_build_filter" "${run_prefix[@]:1}")
  ctest_run "$preset-$arch" "$preset" "$name" "${selection[@]}"
}

build_run() {
  local preset="$1"
  forget_other_generator "$(tree_of "$preset")"
  start_run "$preset-build" "$preset" "the '$preset' build (configure and build)" \
    bash -c 'cmake --preset "$1" >/dev/null && cmake --build --preset "$1"' build "$preset"
}

# collect_ended: finishes each run whose leader has ended, whether or not
# this shell has reaped it yet.
collect_ended() {
  local slot status collected=
  for slot in $(running_slots); do
    any_alive "${pids[$slot]}" && continue
    wait "${pids[$slot]}" 2>/dev/null
    status=$?
    finish_run "$slot" "$status"
    collected=1
  done
  [ -n "$collected" ] || sleep 0.2
}

state_of() { echo "${states[$1]:-}"; }

# skip_build_runs <preset>: the runs a failed build keeps from starting.
skip_build_runs() {
  local preset="$1" run
  [ -z "$(state_of "$preset-checks")" ] || return 0
  for run in checks 32 64; do
    case "$run" in
      checks) skip_run "$preset-$run" "build checks of the '$preset' build" "its build failed" ;;
      *) skip_run "$preset-$run" "Windows tests of the '$preset' build in the $run-bit Wine prefix" "its build failed" ;;
    esac
  done
}

# prefix_free <32|64>: true while no run holds that prefix.
prefix_free() {
  local slot
  for slot in $(running_slots); do [ "${slot##*-}" = "$1" ] && return 1; done
  return 0
}

# start_ready: starts every run whose turn has come. The GCC build first;
# the clang build once the GCC build's checks are done; each build's
# checks once it is built, and each of its Windows runs once it is built
# and that prefix is free: one run per prefix at a time.
start_ready() {
  local preset arch
  [ -z "$stopped_by" ] || return 0
  if [ -z "$(state_of default-build)" ]; then
    stage "build (default)"
    build_run default
  fi
  for preset in default clang; do
    case "$(state_of "$preset-build")" in
      passed)
        if [ -z "$(state_of "$preset-checks")" ]; then
          stage "tests ($preset build): build checks, and the Windows tests in each prefix as it comes free"
          ctest_run "$preset-checks" "$preset" "build checks of the '$preset' build" -L build
        fi
        for arch in 32 64; do
          [ -z "$(state_of "$preset-$arch")" ] && prefix_free "$arch" && windows_run "$preset" "$arch"
        done ;;
      failed) skip_build_runs "$preset" ;;
    esac
  done
  if [ -z "$(state_of clang-build)" ] && [ -n "$(state_of default-checks)" ] &&
     [ "$(state_of default-checks)" != running ]; then
    stage "build (clang)"
    build_run clang
  fi
  return 0
}

# stop_runs: ends every run still going, each process group whole.
stop_runs() {
  local slot groups=()
  for slot in $(running_slots); do groups+=("${pids[$slot]}"); done
  [ ${#groups[@]} -gt 0 ] || return 0
  echo "ending the runs still going: $(for slot in $(running_slots); do echo -n "'${names[$slot]}' "; done)"
  # Each run's own clean-up (a wineserver to end) gets time before the kill.
  stop_groups 60 "${groups[@]}"
}

# end_servers: a run that was killed before it ended its wineserver left
# it running; its prefix's lock names it.
end_servers() {
  local arch
  for arch in 32 64; do
    (CALVEX_WINE_ARCH=$arch; . scripts/wine-env.sh; . scripts/lib/prefix-lock.sh; end_left_server)
  done
}

on_signal() {
  [ -z "$stopped_by" ] || return 0
  stopped_by="$1"
  echo
  echo "== stopped by SIG$1 ($((SECONDS - began)) s in)"
  stop_runs
}
trap 'on_signal TERM' TERM
trap 'on_signal INT' INT
trap 'on_signal HUP' HUP

# However the command ends: no run of it goes on.
leave() {
  local status=$?
  trap - EXIT
  [ -z "$lock_waiter" ] || kill "$lock_waiter" 2>/dev/null
  stop_runs
  end_servers
  rm -rf "$logs"
  exit "$status"
}
trap leave EXIT

stage "set-up"
setsid scripts/setup.sh < /dev/null &
setup=$!
wait "$setup"
setup_status=$?
[ -z "$stopped_by" ] || { stop_groups 10 "$setup"; exit 1; }
[ "$setup_status" -eq 0 ] || { echo "FAILED: set-up (exit status $setup_status)"; exit "$setup_status"; }

# The two build trees are this command's until it ends: another command of
# this checkout waits for them.
take_tree build "the test command"
take_tree build-clang "the test command"
rm -rf "$(results_of default)" "$(results_of clang)"
mkdir -p "$(results_of default)" "$(results_of clang)"

start_ready
while [ -n "$(running_slots)" ]; do
  waiting=()
  for slot in $(running_slots); do waiting+=("${pids[$slot]}"); done
  ended=
  wait -n -p ended "${waiting[@]}"
  status=$?
  if [ -z "${ended:-}" ]; then
    # A signal ended the wait early, and its handler has ended the runs:
    # those that ended meanwhile are collected here.
    collect_ended
    continue
  fi
  for slot in $(running_slots); do
    [ "${pids[$slot]}" = "$ended" ] && { finish_run "$slot" "$status"; break; }
  done
  start_ready
done
end_servers

stage "summary"
for slot in "${order[@]}"; do
  [ "${states[$slot]}" = "not run" ] && failed+=("${names[$slot]} (not run)")
done
[ -z "$stopped_by" ] || failed+=("the command itself: stopped by SIG$stopped_by")
if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
else
  echo "every run passed"
fi
echo "test command: $((SECONDS - began)) s"
read -r passed failures skipped < <(junit_counts "$(results_of default)" "$(results_of clang)")
totals_line "$passed" "$failures" "$skipped"
case "$stopped_by" in
  TERM) exit 143 ;;
  INT) exit 130 ;;
  HUP) exit 129 ;;
esac
[ ${#failed[@]} -eq 0 ]
