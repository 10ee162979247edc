#!/usr/bin/env bash
# The test command: set up what is missing, then the workflows of both
# builds side by side, `cmake --workflow --preset default` (GCC) and
# `--preset clang`: each configures, builds and runs every test of its tree
# with ctest, which starts the Wine sessions its tests need. Prints one
# line per test as each ctest reports it, then the logs of whatever failed,
# a summary naming it and the totals, read from the JUnit files.
#
# Set-up and each workflow are owned (scripts/lib/own.sh): each runs in a
# PID namespace of its own, which the kernel ends, Wine sessions (displays,
# servers) included, when the workflow ends or this command ends, however
# it ends. On TERM, INT or HUP the command ends them at once, then prints
# the logs and the summary.
# The build trees are this command's while it runs: another command of
# this checkout waits for them.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/build-tree.sh
. scripts/lib/own.sh
. scripts/lib/totals.sh

began=$SECONDS
stage() { echo; echo "== $* ($(date +%T), $((SECONDS - began)) s in)"; }
presets=(default clang)
tree_of() { if [ "$1" = default ]; then echo build; else echo "build-$1"; fi; }
logs="$(mktemp -d)"
declare -A pids states
stopped_by=
setup=

# stop_workflows: ends set-up or each workflow still running, then waits
# for their Wine sessions to end (no watcher holds a session's lock).
stop_workflows() {
  local preset owned=($setup) session
  for preset in "${presets[@]}"; do
    [ "${states[$preset]:-}" = running ] && owned+=("${pids[$preset]}")
  done
  [ ${#owned[@]} -gt 0 ] || return 0
  end_owned "${owned[@]}"
  for preset in "${presets[@]}"; do
    for session in "$(tree_of "$preset")"/wine-sessions/*.lock; do
      [ -e "$session" ] && flock -w 60 "$session" true
    done
  done
}

on_signal() {
  [ -z "$stopped_by" ] || return 0
  stopped_by="$1"
  echo
  echo "== stopped by SIG$1 ($((SECONDS - began)) s in): ending both workflows"
  stop_workflows
}
trap 'on_signal TERM' TERM
trap 'on_signal INT' INT
trap 'on_signal HUP' HUP

leave() {
  local status=$?
  trap - EXIT
  [ -z "$lock_waiter" ] || kill "$lock_waiter" 2>/dev/null
  stop_workflows
  rm -rf "$logs"
  exit "$status"
}
trap leave EXIT

stage "set-up"
own scripts/setup.sh < /dev/null &
setup=$!
wait_owned "$setup"
setup_status=$?
setup=
[ -z "$stopped_by" ] || exit 1
[ "$setup_status" -eq 0 ] || { echo "FAILED: set-up (exit status $setup_status)"; exit "$setup_status"; }

stage "both builds' workflows: configure, build, test"
for preset in "${presets[@]}"; do
  tree="$(tree_of "$preset")"
  take_tree "$tree" "the test command"
  forget_other_generator "$tree"
  rm -rf "$tree/test-results"
done
for preset in "${presets[@]}"; do
  own cmake --workflow --preset "$preset" > "$logs/$preset" 2>&1 < /dev/null &
  pids[$preset]=$!
  states[$preset]=running
  # Each test's line as its ctest prints it, marked with the build.
  tail -n +1 -f --pid="${pids[$preset]}" "$logs/$preset" |
    sed -u -n "s/^ *\([0-9]*\/[0-9]* Test *#.*\)/[$preset] \1/p" &
done

declare -A statuses
for preset in "${presets[@]}"; do
  wait_owned "${pids[$preset]}"
  statuses[$preset]=$?
  states[$preset]=ended
done
# The progress lines have all been printed.
wait

stage "summary"
failed=()
passed=0 failures=0 skipped=0
for preset in "${presets[@]}"; do
  tree="$(tree_of "$preset")"
  read -r p f s < <(junit_counts "$tree/test-results")
  # A workflow that failed before any test failed (configure, build, a
  # signal) counts as one failed test.
  [ "${statuses[$preset]}" -eq 0 ] || [ "$f" -gt 0 ] || f=1
  passed=$((passed + p)) failures=$((failures + f)) skipped=$((skipped + s))
  [ "${statuses[$preset]}" -eq 0 ] && continue
  failed+=("the '$preset' build's workflow (exit status ${statuses[$preset]})")
  echo
  echo "-- the log of the '$preset' build's workflow:"
  # Where the tests ran, their part of the log holds the failures (ctest
  # prints each failed test's output); otherwise the whole log.
  if grep -q '^Test project ' "$logs/$preset"; then
    sed -n '/^Test project /,$p' "$logs/$preset"
  else
    cat "$logs/$preset"
  fi
done
[ -z "$stopped_by" ] || failed+=("the command itself: stopped by SIG$stopped_by")
if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
else
  echo "both workflows passed"
fi
echo "test command: $((SECONDS - began)) s"
totals_line "$passed" "$failures" "$skipped"
case "$stopped_by" in
  TERM) exit 143 ;;
  INT) exit 130 ;;
  HUP) exit 129 ;;
esac
[ ${#failed[@]} -eq 0 ]
