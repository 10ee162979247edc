"""The totals that the test command, CI and the fresh roots close with.

They come from scripts/lib/totals.sh (junit_counts, totals_line, and
junit_file and junit_failure for the commands' own files), which calls
checks/junit.py. Each row runs through the shell functions as the
commands call them, over JUnit files:
- as this machine's ctest writes them for every outcome it knows (a
  scratch project, tests/scripts/ctest_outcomes, run here);
- as the check kit writes them for its programs (kit.write_junit);
- as the commands write them, and over folders with none;
- over a file that broke off while being written.

Inputs (ENVIRONMENT of the test): TOTALS (totals.sh), CMAKE, CTEST,
GENERATOR, MAKE_PROGRAM, SCRATCH (the scratch project).
"""

import os
import subprocess
import xml.etree.ElementTree as ET

import pytest

import junit
import kit


def shell(script, *args, stdin=None):
    """Runs bash with totals.sh sourced; its standard output and error."""
    done = subprocess.run(["bash", "-c", '. "$TOTALS"; ' + script, "bash", *map(str, args)],
                          input=stdin, capture_output=True, text=True, check=True)
    return done.stdout, done.stderr


def closing_line(*paths):
    """The closing line the commands print over these files or folders."""
    return shell('totals_line $(junit_counts "$@")', *paths)[0].strip()


@pytest.fixture(scope="module")
def scratch(tmp_path_factory):
    """The scratch project of one test per ctest outcome, configured."""
    tree = tmp_path_factory.mktemp("ctest_outcomes")
    subprocess.run([os.environ["CMAKE"], "-S", os.environ["SCRATCH"], "-B", tree, "-G", os.environ["GENERATOR"],
                    "-DCMAKE_MAKE_PROGRAM=" + os.environ["MAKE_PROGRAM"]], capture_output=True, check=True)
    return tree


# Tests selected (ctest -R), the closing line; checked against what ctest's
# own summary of the same run said when the rows were written.
CTEST_ROWS = [
    pytest.param("^passes$", "tests: 1 passed, 0 failed", id="passing test"),
    pytest.param("^fails$", "tests: 0 passed, 1 failed", id="failing test"),
    pytest.param("^fails_printing_status$", "tests: 0 passed, 1 failed", id="failure whose output reads status=run"),
    pytest.param("^lacks_pass_text$", "tests: 0 passed, 1 failed", id="failure message over two lines"),
    pytest.param("^skip_code$", "tests: 0 passed, 0 failed, 1 skipped", id="skipped by SKIP_RETURN_CODE"),
    pytest.param("^skip_text$", "tests: 0 passed, 0 failed, 1 skipped", id="skipped by SKIP_REGULAR_EXPRESSION"),
    pytest.param("^skip_text_failing$", "tests: 0 passed, 0 failed, 1 skipped",
                 id="skipped by SKIP_REGULAR_EXPRESSION with a failing status"),
    pytest.param("^(passes|disabled)$", "tests: 1 passed, 0 failed, 1 skipped", id="disabled beside a passing test"),
    pytest.param("^needs_setup$", "tests: 0 passed, 2 failed", id="not run: its setup failed"),
    pytest.param("^no_program$", "tests: 0 passed, 1 failed", id="not run: its program is missing"),
    pytest.param("^times_out$", "tests: 0 passed, 1 failed", id="ended by its timeout"),
    pytest.param("^crashes$", "tests: 0 passed, 1 failed", id="crashed"),
    pytest.param(".", "tests: 1 passed, 8 failed, 4 skipped", id="every outcome in one run"),
]


@pytest.mark.parametrize("selection, expected", CTEST_ROWS)
def test_ctest_outcomes(scratch, tmp_path, selection, expected):
    report = tmp_path / "ctest.xml"
    subprocess.run([os.environ["CTEST"], "--test-dir", scratch, "-R", selection, "--output-junit", report],
                   capture_output=True)
    assert report.is_file(), f"ctest -R '{selection}' wrote no JUnit file"
    assert closing_line(report) == expected, f"{report} (ctest -R '{selection}'): totals wrong"


# The kit runner's output, the programs its runner lists, the closing line.
KIT_ROWS = [
    pytest.param("passed  a  120 ms\npassed  b  (no time reported)\n\n2 passed, 0 failed", ["a", "b"],
                 "tests: 2 passed, 0 failed", id="every program passed"),
    pytest.param("passed  a  90 ms, 1 skipped\nFAILED  b  (no time reported)  (exit status 3; output in C:\\t\\b.txt)"
                 "\n\n1 passed, 1 failed", ["a", "b", "c"],
                 "tests: 1 passed, 2 failed", id="one failed, one passed with a skip, one has no line"),
    pytest.param("FAILED  calvex_import_test_cpp  (no time reported)  (exit status 1; output in "
                 "C:\\t\\calvex_import_test_cpp.txt)\npassed  calvex_import_test_c  40 ms\n\n1 passed, 1 failed",
                 ["calvex_import_test_cpp", "calvex_import_test_c"],
                 "tests: 1 passed, 1 failed", id="a program whose name begins another's, which failed before it"),
]


def write_kit_junit(path, output, programs):
    """A JUnit file as the check kit writes it for its programs."""
    kit.write_junit(path, output, programs)


@pytest.mark.parametrize("output, programs, expected", KIT_ROWS)
def test_kit_programs(tmp_path, output, programs, expected):
    report = tmp_path / "kit.xml"
    write_kit_junit(report, output, programs)
    assert closing_line(report) == expected, f"{report}: the kit's programs counted wrong"


STEPS = "passed\tinstall\nfailed\tpurge <all> & \"more\"\tleft: \"/usr/x\" & <y>\n"


def test_commands_own_files(tmp_path):
    """junit_file and junit_failure write what the totals count, with XML's
    special characters kept exactly; folders of folders are read whole."""
    runs = tmp_path / "runs"
    shell('junit_file "$1" "$2"', runs / "own/steps.xml", 'steps & "more"', stdin=STEPS)
    (runs / "none").mkdir()
    shell('junit_failure "$1" "$2" "$3"', runs / "none-failed/ended.xml", "a run", "exit status 2 & no <tests>")
    write_kit_junit(runs / "kit/kit.xml", KIT_ROWS[1].values[0], KIT_ROWS[1].values[1])

    steps = ET.parse(runs / "own/steps.xml").getroot()
    assert steps.get("name") == 'steps & "more"', "junit_file: the suite's name is not kept"
    written = [(case.get("name"), case.find("failure").get("message") if case.find("failure") is not None else None)
               for case in steps.iter("testcase")]
    assert written == [("install", None), ('purge <all> & "more"', 'left: "/usr/x" & <y>')], \
        f"junit_file: the cases' names or messages are not kept: {written}"
    rows = [
        (runs / "own", "tests: 1 passed, 1 failed", "junit_file of one passed and one failed step"),
        (runs / "none", "tests: 0 passed, 0 failed", "a folder with no JUnit file"),
        (runs / "none-failed", "tests: 0 passed, 1 failed", "a run with no JUnit file, counted by junit_failure"),
        (runs, "tests: 2 passed, 4 failed", "the kit's and the commands' files in folders of one folder"),
        (tmp_path / "no-such-folder", "tests: 0 passed, 0 failed", "a folder that is not there"),
        ((runs / "own", runs / "none-failed/ended.xml"), "tests: 1 passed, 2 failed", "a folder and a file, as CI names them"),
    ]
    rows = [(paths if isinstance(paths, tuple) else (paths,), expected, case) for paths, expected, case in rows]
    wrong = [f"{case}: {closing_line(*paths)!r}, expected {expected!r}"
             for paths, expected, case in rows if closing_line(*paths) != expected]
    assert not wrong, "\n".join(wrong)


def test_failure_beside_a_run_status(tmp_path):
    """A case whose writer kept status "run" but added a <failure> failed."""
    report = tmp_path / "run.xml"
    report.write_text('<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="s" tests="1">\n'
                      '\t<testcase name="a" classname="s" status="run">\n\t\t<failure message="x"/>\n'
                      '\t</testcase>\n</testsuite>\n')
    assert closing_line(report) == "tests: 0 passed, 1 failed", f"{report}: a failure counted as passed"


def test_broken_file_counts_as_a_failure(tmp_path):
    """A file cut off while being written is one failed test, named."""
    whole = tmp_path / "whole.xml"
    junit.write_junit(whole, "run", [junit.Case("a"), junit.Case("b")])
    broken = tmp_path / "broken.xml"
    broken.write_bytes(whole.read_bytes()[:-40])
    out, err = shell('junit_counts "$@"', tmp_path)
    assert out.split() == ["2", "1", "0"], f"{broken}: the broken file is not one failed test ({out.strip()})"
    assert str(broken) in err, f"{broken}: the broken file is not named ({err.strip()!r})"


@pytest.mark.parametrize("where", [0, 1, 2], ids=["first", "in the middle", "last"])
def test_broken_file_among_whole_ones(tmp_path, where):
    """Named with whole files, a broken one counts wherever it stands in
    the command line, and the others still count."""
    paths = []
    for index in range(3):
        path = tmp_path / f"{index}.xml"
        junit.write_junit(path, "run", [junit.Case(f"a{index}"), junit.Case(f"b{index}", "failed")])
        if index == where:
            path.write_bytes(path.read_bytes()[:-40])
        paths.append(path)
    out, err = shell('junit_counts "$@"', *paths)
    assert out.split() == ["2", "3", "0"], f"a broken file {where}: counted {out.strip()}, expected 2 3 0"
    assert str(paths[where]) in err, f"the broken file is not named ({err.strip()!r})"
