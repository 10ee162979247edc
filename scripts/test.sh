#!/usr/bin/env bash
# The test command (README, docs/testing.md): set-up, then both builds'
# workflows side by side, each owned (scripts/lib/own.sh) and holding its
# build tree; each test's line as its ctest prints it, the log of a
# workflow that failed, a summary and the totals from the JUnit files.
set -uo pipefail
cd "$(dirname "$0")/.." || exit
. scripts/lib/build-tree.sh
. scripts/lib/own.sh
. scripts/lib/totals.sh
stage() { echo; echo "== $* ($(date +%T), $SECONDS s in)"; }
presets=(default clang) trees=(build build-clang)
logs="$(mktemp -d)"
declare -A running statuses signal_status=([TERM]=143 [INT]=130 [HUP]=129)
stopped_by=

# stop_workflows: ends what still runs, then waits until no watcher holds
# a session's lock.
stop_workflows() {
  local lock
  [ ${#running[@]} -gt 0 ] || return 0
  end_owned "${running[@]}"
  for lock in {build,build-clang}/wine-sessions/*.lock; do [ ! -e "$lock" ] || flock -w 60 "$lock" true; done
}
on_signal() {
  [ -z "$stopped_by" ] || return 0
  stopped_by="$1"
  printf '\n== stopped by SIG%s (%d s in): ending both workflows\n' "$1" "$SECONDS"
  stop_workflows
}
# shellcheck disable=SC2064 # each trap names its own signal, expanded now
for signal in TERM INT HUP; do trap "on_signal $signal" "$signal"; done
trap 'status=$?; trap - EXIT; [ -z "$lock_waiter" ] || kill "$lock_waiter" 2>/dev/null; stop_workflows; rm -rf "$logs"; exit $status' EXIT

stage "set-up"
own scripts/setup.sh < /dev/null &
running[setup]=$!
wait_owned "$!"
status=$?
unset 'running[setup]'
[ -z "$stopped_by" ] || exit "${signal_status[$stopped_by]}"
[ "$status" -eq 0 ] || { echo "FAILED: set-up (exit status $status)"; exit "$status"; }

stage "both builds' workflows: configure, build, test"
for tree in "${trees[@]}"; do
  take_tree "$tree" "the test command"
  rm -rf "$tree/test-results"
done
for preset in "${presets[@]}"; do
  own cmake --workflow --preset "$preset" > "$logs/$preset" 2>&1 < /dev/null &
  running[$preset]=$!
  # Each test's line as its ctest prints it, marked with the build.
  tail -n +1 -f --pid="$!" "$logs/$preset" | sed -u -n "s/^ *\([0-9]*\/[0-9]* Test *#.*\)/[$preset] \1/p" &
done
for preset in "${presets[@]}"; do
  wait_owned "${running[$preset]}"
  statuses[$preset]=$?
  unset "running[$preset]"
done
wait  # the progress lines have all been printed

stage "summary"
failed=() passed=0 failures=0 skipped=0
for i in "${!presets[@]}"; do
  preset="${presets[i]}" status="${statuses[${presets[i]}]}"
  read -r p f s < <(junit_counts "${trees[i]}/test-results")
  # A workflow that failed before any test failed counts as one failed test.
  [ "$status" -eq 0 ] || [ "$f" -gt 0 ] || f=1
  passed=$((passed + p)) failures=$((failures + f)) skipped=$((skipped + s))
  # A failure in its totals fails a build, whatever its workflow's status said.
  if [ "$status" -eq 0 ]; then
    [ "$f" -eq 0 ] || failed+=("the '$preset' build's tests: $f failed in its JUnit (exit status 0)")
    continue
  fi
  failed+=("the '$preset' build's workflow (exit status $status)")
  # Where the tests ran, their part of the log holds the failures (ctest
  # prints each failed test's output); otherwise the whole log.
  printf "\n-- the log of the '%s' build's workflow:\n" "$preset"
  if grep -q '^Test project ' "$logs/$preset"; then sed -n '/^Test project /,$p' "$logs/$preset"; else cat "$logs/$preset"; fi
done
[ -z "$stopped_by" ] || failed+=("the command itself: stopped by SIG$stopped_by")
if [ ${#failed[@]} -gt 0 ]; then printf 'FAILED: %s\n' "${failed[@]}"; else echo "both workflows passed"; fi
echo "test command: $SECONDS s"
totals_line "$passed" "$failures" "$skipped"
[ -z "$stopped_by" ] || exit "${signal_status[$stopped_by]}"
[ ${#failed[@]} -eq 0 ]
