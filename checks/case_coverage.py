"""Every case of every test program ran in at least one Wine prefix in this
test run.

case_coverage.py REPORT_DIR ROUTE...    (ROUTE: PROGRAM:32|64:RUN)

Each run of a program (a CTest test, or the check kit for all of its
programs) has a folder of its own in REPORT_DIR, named after the run. The
run's starter (tests/coverage/mark_started.sh) leaves the file
`run-started` there before the run begins; the program writes the list of
its cases as it starts (PROGRAM.cases.xml, whatever the filter) and
GoogleTest's report of what ran as it ends (PROGRAM.xml;
tests/support/check_main.cpp). The ROUTEs name, for each program, its runs
and the prefix of each.

Which files belong to this test run holds by construction: a setup test
of the run (case_reports_reset) empties REPORT_DIR before any test that
writes there, and each of those requires it. So a run's mark says it was
selected and started in this test run; a run without one was not
selected. Then:
- a file in REPORT_DIR that no route accounts for, or a run's files
  without its mark, fail;
- a run that started but where a program of it wrote no list of its cases
  (it never reached its main: a whole prefix, or the kit, that broke down)
  fails, and so does one that listed its cases but wrote no report (it did
  not finish);
- a listing must be a listing and a report a report (GoogleTest's
  structure, each case's status and result), and a report names only
  cases that the program lists;
- a program with a started run in both prefixes must have run each of its
  cases in one prefix at least; a case that every run filtered out,
  skipped or had disabled fails, named;
- a program without a started run in one of the prefixes (a subset of the
  tests was selected) is not judged: if nothing failed, the check ends
  with SKIP_STATUS, naming those runs. A fault always ends with status 1,
  whatever was left unjudged.
"""

import collections
import pathlib
import sys
import xml.etree.ElementTree as ET

# The exit status of a check that judged only part of the programs, or
# none; ctest's SKIP_RETURN_CODE for case_coverage. A fault ends with 1.
SKIP_STATUS = 77
FAIL_STATUS = 1

# The file a run's starter leaves in the run's folder.
STARTED = "run-started"

# A case's state in a report: GoogleTest's status and result.
STATES = {("run", "completed"): "completed", ("run", "skipped"): "skipped", ("notrun", "suppressed"): "suppressed"}

Route = collections.namedtuple("Route", "program prefix run")


class Fault(Exception):
    """A listing or report that is not what GoogleTest writes; says why."""


def parse_route(text):
    program, prefix, run = text.split(":")
    if prefix not in ("32", "64") or not program or not run:
        raise ValueError(f"not a program's run (PROGRAM:32|64:RUN): {text!r}")
    return Route(program, prefix, run)


def case_elements(path):
    """(suite, case element) for each case of a GoogleTest XML file, after
    checking the shape GoogleTest gives it."""
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError as error:
        raise Fault(f"{path}: not XML: {error}") from None
    if root.tag != "testsuites":
        raise Fault(f"{path}: not GoogleTest's XML: <{root.tag}> is the root, not <testsuites>")
    for suite in root:
        if suite.tag != "testsuite" or not suite.get("name"):
            raise Fault(f"{path}: not GoogleTest's XML: <{suite.tag} name={suite.get('name')!r}> inside <testsuites>")
        for case in suite:
            if case.tag != "testcase":
                raise Fault(f"{path}: not GoogleTest's XML: <{case.tag}> inside <testsuite name={suite.get('name')!r}>")
            yield suite.get("name"), case


def read_cases(path, kind):
    """{SUITE.CASE: state} of a listing (kind 'listing', state 'listed') or
    a report (kind 'report', state from STATES). A failure outside any test
    (suite NonTestSuiteFailure, a case without a name) is left out: the
    program's own result shows it."""
    cases = {}
    for suite, case in case_elements(path):
        name, status, result = case.get("name"), case.get("status"), case.get("result")
        if suite == "NonTestSuiteFailure" and not name:
            continue
        if not name:
            raise Fault(f"{path}: not GoogleTest's XML: a case of {suite} without a name")
        full = f"{suite}.{name}"
        if kind == "listing":
            if status is not None or result is not None:
                raise Fault(f"{path}: a report of a run, not a listing of cases ({full} has a status)")
            state = "listed"
        elif status is None and result is None:
            raise Fault(f"{path}: a listing of cases, not a report of a run ({full} has no status)")
        elif (status, result) not in STATES:
            raise Fault(f"{path}: not GoogleTest's XML: {full} has status '{status}' and result '{result}'")
        else:
            state = STATES[status, result]
        if full in cases:
            raise Fault(f"{path}: not GoogleTest's XML: {full} appears twice")
        cases[full] = state
    return cases


class Coverage:
    """What the runs' folders say, gathered route by route."""

    def __init__(self):
        self.problems = []
        self.cases = collections.defaultdict(dict)        # program -> {case: None}, in order
        self.prefixes = collections.defaultdict(set)      # program -> prefixes with a started run
        self.ran = collections.defaultdict(set)           # program -> cases that completed somewhere
        self.not_run = collections.defaultdict(list)      # (program, case) -> why, per run
        self.programs = {}                                # every routed program, in order
        self.started_runs = set()


def stray_files(report_dir, routes):
    """Files in REPORT_DIR that no route accounts for."""
    expected = {pathlib.Path(route.run, name) for route in routes
                for name in (STARTED, f"{route.program}.cases.xml", f"{route.program}.xml")}
    return sorted(str(path.relative_to(report_dir)) for path in report_dir.rglob("*")
                  if path.is_file() and path.relative_to(report_dir) not in expected)


def gather_route(coverage, report_dir, route):
    """Adds one program's run to the coverage."""
    program, prefix, run = route
    folder = report_dir / run
    where = f"{run} ({prefix}-bit prefix)"
    listing, report = folder / f"{program}.cases.xml", folder / f"{program}.xml"
    if not (folder / STARTED).is_file():
        written = [path.name for path in (listing, report) if path.exists()]
        if written:
            coverage.problems.append(f"{program}: {where} has {', '.join(written)} but no mark that it started: "
                                     "not written by this test run")
        return
    coverage.started_runs.add(run)
    coverage.prefixes[program].add(prefix)
    if not listing.is_file():
        coverage.problems.append(f"{program}: {where} started, but the program wrote no list of its cases there: "
                                 "it never reached its main")
        return
    try:
        listed = read_cases(listing, "listing")
        coverage.cases[program].update(dict.fromkeys(listed))
        if not report.is_file():
            coverage.problems.append(f"{program}: started in {where} but wrote no report there: it did not finish")
            for case in listed:
                coverage.not_run[program, case].append(f"no report from {run}")
            return
        reported = read_cases(report, "report")
    except Fault as fault:
        coverage.problems.append(f"{program}: {fault}")
        return
    for case, state in reported.items():
        if case not in listed:
            coverage.problems.append(f"{program}: {where} reports {case}, which the program does not list")
        elif state == "completed":
            coverage.ran[program].add(case)
        else:
            coverage.not_run[program, case].append(f"{state} in {run}")


def judge(coverage):
    """(programs judged, cases judged, what was left unjudged); adds a
    problem for each case of a judged program that ran nowhere."""
    judged = case_count = 0
    unjudged = []
    for program in coverage.programs:
        missing = [f"{prefix}-bit" for prefix in ("32", "64") if prefix not in coverage.prefixes[program]]
        if missing:
            unjudged.append(f"{program} (no run)" if len(missing) == 2 else f"{program} (no run in the {missing[0]} prefix)")
            continue
        judged += 1
        for case in coverage.cases[program]:
            case_count += 1
            if case not in coverage.ran[program]:
                how = ", ".join(coverage.not_run[program, case]) or "filtered out of every run"
                coverage.problems.append(f"{program}: {case} ran in no prefix ({how})")
    return judged, case_count, unjudged


def check(report_dir, routes):
    """(exit status, text) of the check over the folder and routes."""
    report_dir = pathlib.Path(report_dir)
    coverage = Coverage()
    coverage.programs = dict.fromkeys(route.program for route in routes)
    if report_dir.is_dir():
        for stray in stray_files(report_dir, routes):
            coverage.problems.append(f"{report_dir / stray}: a file no run of a test program accounts for")
        for route in routes:
            gather_route(coverage, report_dir, route)
    judged, case_count, unjudged = judge(coverage)
    if coverage.problems:
        text = f"{len(coverage.problems)} fault(s) in the cases' coverage:\n  " + "\n  ".join(coverage.problems)
        if unjudged:
            text += f"\n(not judged, for want of runs: {', '.join(unjudged)})"
        return FAIL_STATUS, text
    if not coverage.started_runs:
        return SKIP_STATUS, "case coverage skipped: no run of a test program was selected in this test run"
    if unjudged:
        return SKIP_STATUS, (f"case coverage skipped: {judged} of {len(coverage.programs)} programs judged "
                             f"({case_count} cases, each ran). Not judged, for want of runs in this test run:\n  "
                             + "\n  ".join(unjudged))
    return 0, f"{case_count} cases of {judged} programs: each ran in at least one prefix"


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    status, text = check(argv[0], [parse_route(text) for text in argv[1:]])
    print(text)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
