"""autopkgtest_junit.py SUMMARY JUNIT: autopkgtest's summary file as a
JUnit file, where the commands' totals read every run's results.

Each line of the summary is a test's name and its result, PASS, SKIP,
FAIL, FLAKY or BROKEN, then a reason (`consumer-lcalvex     FAIL
non-zero exit status 1`). PASS is a passed case, SKIP a skipped one;
every other result is a failed one, and so is a line that names no test
result at all (autopkgtest's `blame:` and `badpkg:` lines, when the
packages or the testbed failed). An empty or missing summary is one
failed case: autopkgtest ended before it ran a test.
"""

import sys
import xml.etree.ElementTree as ET

PASSED, SKIPPED, FAILED = "passed", "skipped", "failed"
OUTCOMES = {"PASS": PASSED, "SKIP": SKIPPED}


def read_line(line):
    """(name, outcome, reason) of one summary line."""
    words = line.split(None, 2)
    if len(words) >= 2 and words[1] in ("PASS", "SKIP", "FAIL", "FLAKY", "BROKEN"):
        return words[0], OUTCOMES.get(words[1], FAILED), " ".join(words[1:])
    return line.strip(), FAILED, "not a test result: " + line.strip()


def read_summary(path):
    try:
        with open(path, encoding="utf-8") as summary:
            lines = [line for line in summary.read().splitlines() if line.strip()]
    except OSError as error:
        lines, missing = [], f"{path}: {error.strerror}"
    else:
        missing = f"{path} is empty"
    if not lines:
        return [("autopkgtest", FAILED, f"no test result: {missing}")]
    return [read_line(line) for line in lines]


def junit(cases):
    suite = ET.Element("testsuite", name="autopkgtest", tests=str(len(cases)),
                       failures=str(sum(outcome == FAILED for _, outcome, _ in cases)),
                       skipped=str(sum(outcome == SKIPPED for _, outcome, _ in cases)), disabled="0")
    for name, outcome, reason in cases:
        status = {PASSED: "run", SKIPPED: "disabled", FAILED: "fail"}[outcome]
        case = ET.SubElement(suite, "testcase", name=name, classname="autopkgtest", status=status)
        if outcome == FAILED:
            ET.SubElement(case, "failure", message=reason)
        elif outcome == SKIPPED:
            ET.SubElement(case, "skipped", message=reason)
    tree = ET.ElementTree(suite)
    # One element a line, as ctest writes its own: the shell's totals read
    # the cases line by line.
    ET.indent(tree)
    return tree


def main(arguments):
    if len(arguments) != 2:
        print("usage: autopkgtest_junit.py SUMMARY JUNIT", file=sys.stderr)
        return 2
    junit(read_summary(arguments[0])).write(arguments[1], encoding="UTF-8", xml_declaration=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
