# shellcheck shell=bash
# Sourced: the totals of test runs, from the JUnit files that ctest, the
# check kit and the commands write, read and written by checks/junit.py
# (which says how each test case counts).
totals_junit="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../checks" && pwd)/junit.py"
# junit_counts <file or folder...>: "PASSED FAILED SKIPPED" over every *.xml there.
junit_counts() { /usr/bin/python3 -B "$totals_junit" count "$@"; }
# totals_line <passed> <failed> <skipped>: a command's closing line.
totals_line() { echo "tests: $1 passed, $2 failed$([ "$3" -eq 0 ] || echo ", $3 skipped")"; }
# junit_file <file> <suite>: a JUnit file of the cases on standard input,
# one a line: passed<TAB>name, or failed<TAB>name<TAB>message.
junit_file() { /usr/bin/python3 -B "$totals_junit" write "$1" "$2"; }
# junit_failure <file> <name> <message>: one failed step that ran no test of
# its own (a failed build), so that it counts.
junit_failure() { printf 'failed\t%s\t%s\n' "$2" "$3" | junit_file "$1" "$2"; }
