# Sourced: the totals of test runs, read from the JUnit files that ctest
# writes (--output-junit) and that the check kit and the commands write,
# by checks/junit.py (which says how each test case counts).

# The reader and writer of JUnit files, in Debian's Python.
totals_junit="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../checks" && pwd)/junit.py"

# junit_counts <file or folder...>: prints "PASSED FAILED SKIPPED" over
# every *.xml file found there.
junit_counts() { /usr/bin/python3 -B "$totals_junit" count "$@"; }

# totals_line <passed> <failed> <skipped>: the closing line of a command.
totals_line() {
  local line="tests: $1 passed, $2 failed"
  [ "$3" -eq 0 ] || line="$line, $3 skipped"
  echo "$line"
}

# junit_file <file> <suite>: a JUnit file of the cases read from standard
# input, one a line: passed<TAB>name, or failed<TAB>name<TAB>message.
junit_file() { /usr/bin/python3 -B "$totals_junit" write "$1" "$2"; }

# junit_failure <file> <name> <message>: a JUnit file for one failed step
# that ran no test of its own (a failed build), so that it counts.
junit_failure() { printf 'failed\t%s\t%s\n' "$2" "$3" | junit_file "$1" "$2"; }
