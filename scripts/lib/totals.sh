# Sourced: the totals of test runs, read from the JUnit files that ctest
# writes (--output-junit) and that the check kit writes for its programs,
# never from a tool's English text. A test counts as passed when it ran and
# passed; as skipped when it asked to be skipped (a skip code) or was
# disabled; as failed otherwise, one that could not run included.

# junit_counts <file or folder...>: prints "PASSED FAILED SKIPPED" over
# every *.xml file found there.
junit_counts() {
  local files=()
  mapfile -t files < <(find "$@" -name '*.xml' -type f 2>/dev/null | sort)
  [ ${#files[@]} -gt 0 ] || { echo "0 0 0"; return 0; }
  awk '
    # The status is read from the testcase tag alone: a line of the output
    # of the test, inside its system-out, may read the same.
    /<testcase[ \t>]/ {
      open = 1; status = ""
      if (match($0, /status="[a-z]*"/)) status = substr($0, RSTART + 8, RLENGTH - 9)
    }
    open && /<skipped message="SKIP_(RETURN_CODE|REGULAR_EXPRESSION)/ { status = "skip" }
    open && status == "disabled" { status = "skip" }
    open && /<failure/ { status = "fail" }
    open && (/<\/testcase>/ || /<testcase[^>]*\/>/) {
      if (status == "run") passed++; else if (status == "skip") skipped++; else failed++
      open = 0
    }
    END { printf "%d %d %d\n", passed, failed, skipped }
  ' "${files[@]}"
}

# totals_line <passed> <failed> <skipped>: the closing line of a command.
totals_line() {
  local line="tests: $1 passed, $2 failed"
  [ "$3" -eq 0 ] || line="$line, $3 skipped"
  echo "$line"
}

# xml_text <text>: the text with XML's special characters escaped.
xml_text() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g' <<< "$1"; }

# junit_file <file> <suite>: a JUnit file of the cases read from standard
# input, one a line: passed<TAB>name, or failed<TAB>name<TAB>message.
junit_file() {
  local file="$1" suite outcome name message count=0 failures=0 cases=""
  suite="$(xml_text "$2")"
  while IFS=$'\t' read -r outcome name message; do
    count=$((count + 1))
    name="$(xml_text "$name")"
    if [ "$outcome" = passed ]; then
      cases+=$'\t'"<testcase name=\"$name\" classname=\"$suite\" status=\"run\">"$'\n\t</testcase>\n'
    else
      failures=$((failures + 1))
      cases+=$'\t'"<testcase name=\"$name\" classname=\"$suite\" status=\"fail\">"$'\n\t\t'"<failure message=\"$(xml_text "$message")\"/>"$'\n\t</testcase>\n'
    fi
  done
  mkdir -p "$(dirname "$file")"
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo "<testsuite name=\"$suite\" tests=\"$count\" failures=\"$failures\" disabled=\"0\" skipped=\"0\">"
    printf '%s' "$cases"
    echo '</testsuite>'
  } > "$file"
}

# junit_failure <file> <name> <message>: a JUnit file for one failed step
# that ran no test of its own (a failed build), so that it counts.
junit_failure() { printf 'failed\t%s\t%s\n' "$2" "$3" | junit_file "$1" "$2"; }
