"""Reads and writes the JUnit files that the test runs' totals come from.

ctest writes one with --output-junit; the check kit and the commands write
their own (write_junit). The totals that the test command, CI and the
fresh roots close with are counted here, from the files' elements, never
from a tool's English text. A test case counts as:
- passed when it ran and passed (status "run", no <failure>);
- skipped when it asked to be skipped (a <skipped> whose message names
  ctest's SKIP_RETURN_CODE or SKIP_REGULAR_EXPRESSION) or was disabled;
- failed otherwise: a failure, a timeout, a crash, and a test that could
  not run (its setup failed, its program is missing).
A file that is not readable XML counts as one failed test, named on
standard error: a run that broke off while writing must not look clean.

Command line:
  junit.py count <file or folder>...   prints "PASSED FAILED SKIPPED" over
                                       every *.xml file found there
  junit.py write <file> <suite>        writes the cases read from standard
                                       input, one a line: passed<TAB>name,
                                       or failed<TAB>name<TAB>message
"""

import collections
import pathlib
import sys
import xml.etree.ElementTree as ET

# ctest's messages for a test that asked to be skipped.
SKIP_MESSAGES = ("SKIP_RETURN_CODE", "SKIP_REGULAR_EXPRESSION")

Counts = collections.namedtuple("Counts", "passed failed skipped")

# One case to write: `failure` is None for a case that passed, else the
# message of its failure; `seconds` is the time it took, when known.
Case = collections.namedtuple("Case", "name failure seconds", defaults=(None, None))


def junit_files(paths):
    """Every *.xml file at or below the paths, in a stable order; paths
    that do not exist hold none."""
    found = set()
    for path in map(pathlib.Path, paths):
        if path.is_file() and path.suffix == ".xml":
            found.add(path)
        elif path.is_dir():
            found.update(p for p in path.rglob("*.xml") if p.is_file())
    return sorted(found)


def case_outcome(case):
    """'passed', 'failed' or 'skipped' for one <testcase> element."""
    if case.find("failure") is not None:
        return "failed"
    skipped = case.find("skipped")
    if skipped is not None and skipped.get("message", "").startswith(SKIP_MESSAGES):
        return "skipped"
    if case.get("status") == "disabled":
        return "skipped"
    return "passed" if case.get("status") == "run" else "failed"


def file_outcomes(path):
    """The outcome of each test case in one file; one 'failed' for a file
    that is not readable XML."""
    try:
        root = ET.parse(path).getroot()
    except (ET.ParseError, OSError) as error:
        print(f"{path}: not a readable JUnit file, counted as one failed test: {error}", file=sys.stderr)
        return ["failed"]
    return [case_outcome(case) for case in root.iter("testcase")]


def count(paths):
    """The Counts over every JUnit file at or below the paths."""
    outcomes = collections.Counter()
    for path in junit_files(paths):
        outcomes.update(file_outcomes(path))
    return Counts(outcomes["passed"], outcomes["failed"], outcomes["skipped"])


def write_junit(path, suite, cases):
    """Writes the cases (Case) as one JUnit test suite, in the shape of
    ctest's --output-junit, so that count() reads them beside ctest's."""
    cases = list(cases)
    failures = sum(case.failure is not None for case in cases)
    seconds = sum(case.seconds or 0 for case in cases)
    root = ET.Element("testsuite", name=suite, tests=str(len(cases)), failures=str(failures),
                      disabled="0", skipped="0", time=f"{seconds:.3f}")
    for case in cases:
        element = ET.SubElement(root, "testcase", name=case.name, classname=suite,
                                status="run" if case.failure is None else "fail")
        if case.seconds is not None:
            element.set("time", f"{case.seconds:.3f}")
        if case.failure is not None:
            ET.SubElement(element, "failure", message=case.failure)
    ET.indent(root, "\t")
    path = pathlib.Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    ET.ElementTree(root).write(path, encoding="UTF-8", xml_declaration=True)


def cases_from_lines(lines):
    """Cases from lines of passed<TAB>name or failed<TAB>name<TAB>message."""
    cases = []
    for line in lines:
        fields = line.rstrip("\n").split("\t")
        if fields[0] == "passed" and len(fields) == 2:
            cases.append(Case(fields[1]))
        elif fields[0] == "failed" and len(fields) == 3:
            cases.append(Case(fields[1], fields[2]))
        else:
            raise ValueError(f"not a case line (passed<TAB>name or failed<TAB>name<TAB>message): {line!r}")
    return cases


def main(argv):
    if len(argv) >= 1 and argv[0] == "count":
        print(" ".join(map(str, count(argv[1:]))))
        return 0
    if len(argv) == 3 and argv[0] == "write":
        write_junit(argv[1], argv[2], cases_from_lines(sys.stdin))
        return 0
    print(__doc__.split("Command line:\n", 1)[1], file=sys.stderr, end="")
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
