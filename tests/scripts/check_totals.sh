#!/usr/bin/env bash
# check_totals.sh <totals.sh> <cmake> <ctest> <generator> <make program>
#                 <scratch project> <kit_junit.cmake> <work folder>
#
# The totals that the test command, CI and the fresh roots close with
# (junit_counts, then totals_line), over JUnit files as this machine's
# ctest writes them, as the check kit writes them, as junit_file and
# junit_failure write them, and over a folder with no JUnit file. Each
# ctest row is also read from ctest's own summary of the same run, as a
# person reading it would count it: the row must agree with both.
set -euo pipefail
totals="$1" cmake="$2" ctest="$3" generator="$4" make_program="$5" scratch="$6" kit_junit="$7" work="$8"
. "$totals"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
problems=()

# expect_totals <case> <closing line> <files or folders...>
expect_totals() {
  local name="$1" expected="$2" actual
  shift 2
  actual="$(totals_line $(junit_counts "$@"))"
  [ "$actual" = "$expected" ] || problems+=("$name: the totals say '$actual', a person reading the run says '$expected'")
}

# line_counts <closing line>: its "PASSED FAILED SKIPPED".
line_counts() {
  sed -E 's/^tests: ([0-9]+) passed, ([0-9]+) failed(, ([0-9]+) skipped)?$/\1 \2 \4/; s/ $/ 0/' <<< "$1"
}

# summary_counts: "PASSED FAILED SKIPPED" as a person counts them from
# ctest's closing summary (on standard input). Where the summary and that
# count differ: ctest's percentage counts a skipped test as passed, its
# "out of" total leaves disabled tests out, and both skipped and disabled
# tests are listed under "did not run"; a test that was not run for want
# of its setup or its program is listed as failed ("Not Run"). The JUnit
# file's own header differs again: its failures= leaves those not-run
# tests out and counts them under skipped=, so nothing here reads it.
summary_counts() {
  awk '
    match($0, /[0-9]+ tests failed out of [0-9]+/) { split(substr($0, RSTART, RLENGTH), f, " "); failed = f[1]; total = f[6] }
    /^The following tests did not run:/ { listed = 1; next }
    listed && /^\t/ { skipped++; if (/\(Disabled\)$/) disabled++; next }
    { listed = 0 }
    END { printf "%d %d %d\n", total - failed - (skipped - disabled), failed, skipped }
  '
}

# ctest's outcomes: <tests selected (ctest -R)>@<closing line>@<case>
ctest_cases=(
  '^passes$@tests: 1 passed, 0 failed@a passing test'
  '^fails$@tests: 0 passed, 1 failed@a failing test'
  '^fails_printing_status$@tests: 0 passed, 1 failed@a failing test whose output reads status="run"'
  '^lacks_pass_text$@tests: 0 passed, 1 failed@a failure whose message spans two lines'
  '^skip_code$@tests: 0 passed, 0 failed, 1 skipped@a test skipped by its SKIP_RETURN_CODE'
  '^skip_text$@tests: 0 passed, 0 failed, 1 skipped@a test skipped by its SKIP_REGULAR_EXPRESSION'
  '^skip_text_failing$@tests: 0 passed, 0 failed, 1 skipped@a test skipped by its SKIP_REGULAR_EXPRESSION with a failing status'
  '^(passes|disabled)$@tests: 1 passed, 0 failed, 1 skipped@a disabled test beside a passing one'
  '^needs_setup$@tests: 0 passed, 2 failed@a test not run because its setup failed'
  '^no_program$@tests: 0 passed, 1 failed@a test not run because its program is missing'
  '^times_out$@tests: 0 passed, 1 failed@a test ended by its timeout'
  '^crashes$@tests: 0 passed, 1 failed@a test that crashed'
  '.@tests: 1 passed, 8 failed, 4 skipped@every outcome in one run'
)

"$cmake" -S "$scratch" -B "$work/scratch" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" > "$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; exit 1; }
mkdir -p "$work/ctest"
for index in "${!ctest_cases[@]}"; do
  IFS='@' read -r selection expected name <<< "${ctest_cases[$index]}"
  junit="$work/ctest/$index.xml"
  summary="$("$ctest" --test-dir "$work/scratch" -R "$selection" --output-junit "$junit" 2>&1 || true)"
  counted="$(summary_counts <<< "$summary")"
  [ "$counted" = "$(line_counts "$expected")" ] ||
    problems+=("$name: ctest's summary counts '$counted' (passed, failed, skipped), the row says '$expected'")
  expect_totals "$name" "$expected" "$junit"
done

# The check kit's programs: <runner output>@<programs in the runner>@<closing line>@<case>
kit_cases=(
  $'passed  a  120 ms\npassed  b  (no time reported)\n\n2 passed, 0 failed@a;b@tests: 2 passed, 0 failed@every program of the kit passed'
  $'passed  a  90 ms, 1 skipped\nFAILED  b  (no time reported)  (exit status 3; output in C:\\t\\b.txt)\n\n1 passed, 1 failed@a;b;c@tests: 1 passed, 2 failed@a kit program failed, one passed with a skipped test, one has no line'
  $'FAILED  calvex_import_test_cpp  (no time reported)  (exit status 1; output in C:\\t\\calvex_import_test_cpp.txt)\npassed  calvex_import_test_c  40 ms\n\n1 passed, 1 failed@calvex_import_test_cpp;calvex_import_test_c@tests: 1 passed, 1 failed@a program whose name begins the name of another, which failed before it'
)
mkdir -p "$work/runs/kit"
printf '%s\n' "include(\"$kit_junit\")" 'write_junit("${FILE}" "\n${OUTPUT}" ${PROGRAMS})' > "$work/write-kit-junit.cmake"
for index in "${!kit_cases[@]}"; do
  IFS='@' read -r -d '' output programs expected name <<< "${kit_cases[$index]}" || true
  name="${name%$'\n'}"
  programs="$(sed 's/[^;]*/  tests\\x\\&.exe/g' <<< "$programs")"
  "$cmake" -DFILE="$work/runs/kit/$index.xml" -DOUTPUT="$output" -DPROGRAMS="$programs" -P "$work/write-kit-junit.cmake"
  expect_totals "$name" "$expected" "$work/runs/kit/$index.xml"
done

# The commands' own JUnit files, and a run that left none.
mkdir -p "$work/runs/own" "$work/runs/none" "$work/runs/none-failed"
printf '%s\n' $'passed\tinstall' $'failed\tpurge <all> & "more"\tleft: "/usr/x" & <y>' |
  junit_file "$work/runs/own/steps.xml" 'steps & "more"'
expect_totals "junit_file of one passed and one failed step" "tests: 1 passed, 1 failed" "$work/runs/own"
expect_totals "a folder with no JUnit file" "tests: 0 passed, 0 failed" "$work/runs/none"
junit_failure "$work/runs/none-failed/ended.xml" "a run" "exit status 2 & no <tests>"
expect_totals "a run with no JUnit file, counted by junit_failure" "tests: 0 passed, 1 failed" "$work/runs/none-failed"
# The fresh roots read one folder of the runs' folders.
expect_totals "the kit's and the commands' files in folders of one folder" "tests: 5 passed, 5 failed" "$work/runs"

if [ ${#problems[@]} -gt 0 ]; then
  printf '%s\n' "${problems[@]}"
  exit 1
fi
echo "the totals count every case as ctest's summary and the kit's runner do"
