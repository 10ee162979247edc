"""The case coverage check (case_coverage.py) over runs written here, the
reader of GoogleTest's XML over files with one fault each, and the
registration that makes the folder of reports this test run's alone.

The runs: one program, `demo`, with the cases S.One and S.Two and a run in
each prefix, demo_32 and demo_64; or `demo` and `other` with a run of
their own in the 32-bit prefix and a run of both, `kit`, in the 64-bit
prefix, as the check kit runs them.

Inputs (ENVIRONMENT of the test, for the registration): CTEST, BUILD_DIR
(the tree whose tests are read) and CASE_REPORT_DIR.
"""

import json
import os
import pathlib
import re
import subprocess

import pytest

import case_coverage

DECLARATION = '<?xml version="1.0" encoding="UTF-8"?>\n'
DEMO = ["demo:32:demo_32", "demo:64:demo_64"]
KIT = ["demo:32:demo_32", "demo:64:kit", "other:32:other_32", "other:64:kit"]


def listing_xml():
    """A listing of S.One and S.Two as the programs write it as they start."""
    return (DECLARATION + '<testsuites tests="2" name="AllTests">\n  <testsuite name="S" tests="2">\n'
            '    <testcase name="One" />\n    <testcase name="Two" />\n  </testsuite>\n</testsuites>\n')


def report_xml(entries):
    """GoogleTest's report of a run: each entry CASE or CASE=RESULT
    (completed unless given; `suppressed` is a disabled case)."""
    cases = ""
    for entry in entries:
        name, _, result = entry.partition("=")
        result = result or "completed"
        status = "notrun" if result == "suppressed" else "run"
        cases += (f'    <testcase name="{name}" file="s.cpp" line="1" status="{status}" result="{result}" time="0." '
                  'timestamp="2026-01-01T00:00:00.000" classname="S"')
        if result == "skipped":
            cases += ('>\n      <skipped message="s.cpp:1&#x0A;Windows: [a; b]"><![CDATA[s.cpp:1\n<b>]]></skipped>\n'
                      '    </testcase>\n')
        else:
            cases += " />\n"
    return (DECLARATION + '<testsuites tests="2" failures="0" disabled="0" errors="0" time="0." '
            'timestamp="2026-01-01T00:00:00.000" name="AllTests">\n  <testsuite name="S" tests="2" failures="0" '
            f'disabled="0" skipped="0" errors="0" time="0." timestamp="2026-01-01T00:00:00.000">\n{cases}'
            '  </testsuite>\n</testsuites>\n')


def write_run(folder, program, how):
    """The files of one program's run, as `how` says, word by word:
    `started` (the starter's mark), `listed` (the listing), `reported
    CASE[=RESULT]...` (the report), `report-for-listing` (a report where the
    listing belongs), `listing-for-report` (a listing where the report
    belongs), `cut-report` (a report cut short)."""
    folder.mkdir(parents=True, exist_ok=True)
    words = how.split()
    if "started" in words:
        (folder / case_coverage.STARTED).write_text("")
    if "listed" in words:
        (folder / f"{program}.cases.xml").write_text(listing_xml())
    if "report-for-listing" in words:
        (folder / f"{program}.cases.xml").write_text(report_xml(["One", "Two"]))
    if "reported" in words:
        (folder / f"{program}.xml").write_text(report_xml(words[words.index("reported") + 1:]))
    if "listing-for-report" in words:
        (folder / f"{program}.xml").write_text(listing_xml())
    if "cut-report" in words:
        (folder / f"{program}.xml").write_text(report_xml(["One", "Two"])[:-30])


# Routes, what each run's folder holds (run: {program: how}), the exit
# status, a pattern of the check's text.
RUN_ROWS = [
    pytest.param(DEMO, {"demo_32": {"demo": "started listed reported One Two"},
                        "demo_64": {"demo": "started listed reported One"}},
                 0, r"^2 cases of 1 programs: each ran in at least one prefix$", id="each case ran"),
    pytest.param(DEMO, {"demo_32": {"demo": "started listed reported One Two=skipped"},
                        "demo_64": {"demo": "started listed reported One Two"}},
                 0, r"^2 cases of 1 programs", id="skipped in one prefix, ran in the other"),
    pytest.param(DEMO, {"demo_32": {"demo": "started listed reported One"},
                        "demo_64": {"demo": "started listed reported One"}},
                 1, r"demo: S\.Two ran in no prefix \(filtered out of every run\)", id="filtered out of both"),
    pytest.param(DEMO, {"demo_32": {"demo": "started listed reported One Two=skipped"},
                        "demo_64": {"demo": "started listed reported One"}},
                 1, r"demo: S\.Two ran in no prefix \(skipped in demo_32\)", id="skipped in one, filtered out of the other"),
    pytest.param(DEMO, {"demo_32": {"demo": "started listed reported One Two=suppressed"},
                        "demo_64": {"demo": "started listed reported One Two=skipped"}},
                 1, r"S\.Two ran in no prefix \(suppressed in demo_32, skipped in demo_64\)",
                 id="disabled in one, skipped in the other"),
    pytest.param(DEMO, {"demo_32": {"demo": "started listed reported One"},
                        "demo_64": {"demo": "started listed"}},
                 1, r"demo: started in demo_64 \(64-bit prefix\) but wrote no report there: it did not finish(.|\n)*"
                    r"demo: S\.Two ran in no prefix \(no report from demo_64\)", id="listed but no report"),
    pytest.param(DEMO, {"demo_32": {"demo": "started listed reported One Two"},
                        "demo_64": {"demo": "started"}},
                 1, r"demo: demo_64 \(64-bit prefix\) started, but the program wrote no list of its cases there",
                 id="a prefix's run started and wrote nothing"),
    pytest.param(DEMO, {"demo_32": {"demo": "started listed reported One Two"}},
                 case_coverage.SKIP_STATUS, r"^case coverage skipped: 0 of 1 programs judged(.|\n)*"
                 r"Not judged, for want of runs in this test run:\n  demo \(no run in the 64-bit prefix\)$",
                 id="a subset: one prefix not selected"),
    pytest.param(DEMO, {"demo_32": {"demo": "started listed"}},
                 1, r"did not finish(.|\n)*\(not judged, for want of runs: demo \(no run in the 64-bit prefix\)\)",
                 id="a fault beside a subset fails, never skips"),
    pytest.param(DEMO, {}, case_coverage.SKIP_STATUS,
                 r"^case coverage skipped: no run of a test program was selected in this test run$",
                 id="nothing selected"),
    pytest.param(DEMO, {"demo_32": {"demo": "started listed reported One Two"},
                        "demo_64": {"demo": "listed reported One Two"}},
                 1, r"demo: demo_64 \(64-bit prefix\) has demo\.cases\.xml, demo\.xml but no mark that it started",
                 id="files without their run's mark"),
    pytest.param(DEMO, {"demo_32": {"demo": "started listed reported One Two", "extra": "started listed"}},
                 1, r"demo_32/extra\.cases\.xml: a file no run of a test program accounts for",
                 id="a file no route accounts for"),
    pytest.param(DEMO, {"demo_32": {"demo": "started listed reported One Two Three"},
                        "demo_64": {"demo": "started listed reported One"}},
                 1, r"demo: demo_32 \(32-bit prefix\) reports S\.Three, which the program does not list",
                 id="a case reported but not listed"),
    pytest.param(DEMO, {"demo_32": {"demo": "started listed reported One Two"},
                        "demo_64": {"demo": "started report-for-listing reported One Two"}},
                 1, r"demo_64/demo\.cases\.xml: a report of a run, not a listing of cases",
                 id="a report taken for a listing"),
    pytest.param(DEMO, {"demo_32": {"demo": "started listed reported One Two"},
                        "demo_64": {"demo": "started listed listing-for-report"}},
                 1, r"demo_64/demo\.xml: a listing of cases, not a report of a run",
                 id="a listing taken for a report"),
    pytest.param(DEMO, {"demo_32": {"demo": "started listed reported One Two"},
                        "demo_64": {"demo": "started listed cut-report"}},
                 1, r"demo_64/demo\.xml: not XML: ", id="a report cut short"),
    pytest.param(KIT, {"demo_32": {"demo": "started listed reported One Two"},
                       "other_32": {"other": "started listed reported One Two"},
                       "kit": {"demo": "started listed reported One", "other": "listed reported One"}},
                 0, r"^4 cases of 2 programs: each ran in at least one prefix$", id="the kit ran each program"),
    pytest.param(KIT, {"demo_32": {"demo": "started listed reported One Two"},
                       "other_32": {"other": "started listed reported One Two"},
                       "kit": {"demo": "started listed reported One"}},
                 1, r"^1 fault(.|\n)*other: kit \(64-bit prefix\) started, but the program wrote no list of its cases",
                 id="the kit left a program out"),
    pytest.param(KIT, {"demo_32": {"demo": "started listed reported One Two"},
                       "other_32": {"other": "started listed reported One Two"},
                       "kit": {"demo": "started"}},
                 1, r"^2 fault(.|\n)*demo: kit \(64-bit prefix\) started, but(.|\n)*other: kit \(64-bit prefix\) started, but",
                 id="the kit started and wrote nothing"),
]


@pytest.mark.parametrize("routes, runs, status, pattern", RUN_ROWS)
def test_runs(tmp_path, capsys, routes, runs, status, pattern):
    for run, programs in runs.items():
        for program, how in programs.items():
            write_run(tmp_path / run, program, how)
    got = case_coverage.main([str(tmp_path), *routes])
    text = capsys.readouterr().out.rstrip("\n")
    assert (got, bool(re.search(pattern, text))) == (status, True), \
        f"runs {runs}: expected status {status} with /{pattern}/, got status {got}:\n{text}"


# The reader over a report with one fault each: the text replaced (every
# time it occurs), its replacement, the fault named.
GOOD_REPORT = (DECLARATION + '<testsuites tests="1" name="AllTests">\n  <testsuite name="S" tests="1">\n'
               '    <testcase name="One" status="run" result="completed" classname="S">\n'
               '      <failure message="a b" type=""><![CDATA[<x> ]]>]]&gt;<![CDATA[ ]]></failure>\n'
               '    </testcase>\n  </testsuite>\n</testsuites>\n')
READER_ROWS = [
    pytest.param("</testsuites>\n", "", r"not XML: no element found", id="cut short"),
    pytest.param("a b", "a<b", r"not XML: not well-formed", id="a stray <"),
    pytest.param("testsuites", "results", r"<results> is the root, not <testsuites>", id="root"),
    pytest.param('  <testsuite name="S"', '  <testcase name="X" status="run" result="completed" />\n  <testsuite name="S"',
                 r"<testcase name='X'> inside <testsuites>", id="a case outside any suite"),
    pytest.param('  </testsuite>', '    <x/>\n  </testsuite>', r"<x> inside <testsuite name='S'>", id="unknown element"),
    pytest.param('result="completed"', 'result="passed"', r"S\.One has status 'run' and result 'passed'",
                 id="unknown result"),
    pytest.param('name="One" ', '', r"a case of S without a name", id="a case without a name"),
    pytest.param('  </testsuite>', '    <testcase name="One" status="run" result="skipped"/>\n  </testsuite>',
                 r"S\.One appears twice", id="a case twice"),
]


@pytest.mark.parametrize("text, replacement, fault", READER_ROWS)
def test_reader_faults(tmp_path, text, replacement, fault):
    path = tmp_path / "demo.xml"
    path.write_text(GOOD_REPORT)
    assert case_coverage.read_cases(path, "report") == {"S.One": "completed"}, f"{path}: the good report misread"
    assert text in GOOD_REPORT
    path.write_text(GOOD_REPORT.replace(text, replacement))
    with pytest.raises(case_coverage.Fault, match=re.escape(str(path)) + ".*" + fault):
        case_coverage.read_cases(path, "report")


def test_failure_outside_any_test_is_left_out(tmp_path):
    """GoogleTest reports a failure outside any test as a nameless case of
    NonTestSuiteFailure: not a case of the program."""
    path = tmp_path / "demo.xml"
    path.write_text(GOOD_REPORT.replace("</testsuites>", '  <testsuite name="NonTestSuiteFailure" tests="1">\n'
                                        '    <testcase name="" status="run" result="completed" classname="" />\n'
                                        '  </testsuite>\n</testsuites>'))
    assert case_coverage.read_cases(path, "report") == {"S.One": "completed"}


@pytest.fixture(scope="module")
def registered():
    """Every test of the tree as plain ctest lists it: name -> (command,
    {property: value})."""
    listing = subprocess.run([os.environ["CTEST"], "--test-dir", os.environ["BUILD_DIR"], "--show-only=json-v1"],
                             capture_output=True, text=True, check=True).stdout
    return {test["name"]: (test.get("command", []), {p["name"]: p["value"] for p in test.get("properties", [])})
            for test in json.loads(listing)["tests"]}


def environment(properties):
    return dict(entry.split("=", 1) for entry in properties.get("ENVIRONMENT", []))


def test_registration(registered):
    """Each test that writes case reports marks its start in its own folder
    and requires the folder's reset; case_coverage reads that folder after
    the reset, routes every such run, and skips by its exit status alone."""
    report_dir = pathlib.Path(os.environ["CASE_REPORT_DIR"])
    command, coverage = registered["case_coverage"]
    routes = [case_coverage.parse_route(route) for route in command[command.index(str(report_dir)) + 1:]]
    routed_runs = {route.run for route in routes}
    writers = {}
    problems = []
    for name, (command, properties) in registered.items():
        reports = environment(properties).get("CALVEX_CASE_REPORTS")
        if reports is None:
            continue
        run = pathlib.PurePosixPath(reports.removeprefix("Z:"))
        writers[run.name] = name
        if run.parent != report_dir:
            problems.append(f"{name}: writes its reports to {reports}, not into {report_dir}")
        if "case_reports" not in properties.get("FIXTURES_REQUIRED", []):
            problems.append(f"{name}: writes case reports without requiring the fixture case_reports (their reset)")
        if environment(properties).get("CALVEX_RUN_STARTED") != str(report_dir / run.name / case_coverage.STARTED):
            problems.append(f"{name}: its starter's mark is not {report_dir / run.name / case_coverage.STARTED}")
        if not command or pathlib.Path(command[0]).name != "mark_started.sh":
            problems.append(f"{name}: not started through mark_started.sh, which leaves the mark")
        if run.name not in routed_runs:
            problems.append(f"{name}: its run {run.name} is in no route of case_coverage")
        if name not in coverage.get("DEPENDS", []):
            problems.append(f"case_coverage: does not run after {name}")
    problems += [f"case_coverage: routes {run}, which no test writes" for run in sorted(routed_runs - set(writers))]
    setups = [name for name, (_, properties) in registered.items()
              if "case_reports" in properties.get("FIXTURES_SETUP", [])]
    if setups != ["case_reports_reset"]:
        problems.append(f"the fixture case_reports is set up by {setups}, not by case_reports_reset alone")
    if "case_reports" not in coverage.get("FIXTURES_REQUIRED", []):
        problems.append("case_coverage: reads the reports without requiring their reset (files of earlier runs)")
    if coverage.get("SKIP_RETURN_CODE") != case_coverage.SKIP_STATUS:
        problems.append(f"case_coverage: SKIP_RETURN_CODE is {coverage.get('SKIP_RETURN_CODE')}, "
                        f"not the check's skip status {case_coverage.SKIP_STATUS}")
    for verdict_by_text in ("SKIP_REGULAR_EXPRESSION", "PASS_REGULAR_EXPRESSION", "FAIL_REGULAR_EXPRESSION"):
        if verdict_by_text in coverage:
            problems.append(f"case_coverage: {verdict_by_text} decides by its text, which names cases and runs")
    assert writers, "no test writes case reports"
    assert not problems, "\n".join(problems)
