"""The kit's JUnit writer (kit.write_junit): each program of the runner's
list becomes one test case, passed or failed as the runner's own line for
it says, found by its whole name (not by the line of a program whose name
begins with its own), and failed where the runner has no line for it; the
file reads back as the totals read it (xml.etree)."""

import xml.etree.ElementTree as ET

import pytest

import kit

# (id, runner output, programs in the runner's list, {program: status}, failures)
CASES = [
    ("every program passed", "passed  a  120 ms\npassed  b  (no time reported)\n\n2 passed, 0 failed\n",
     ["a", "b"], {"a": "run", "b": "run"}, 0),
    ("a failure, a skipped test, a program without a line",
     "passed  a  90 ms, 1 skipped\nFAILED  b  (no time reported)  (exit status 3; output in C:\\t\\b.txt)\n\n1 passed, 1 failed\n",
     ["a", "b", "c"], {"a": "run", "b": "fail", "c": "fail"}, 2),
    ("a name that begins another's, failed before it",
     "FAILED  calvex_import_test_cpp  (no time reported)  (exit status 1; output in C:\\t\\calvex_import_test_cpp.txt)\n"
     "passed  calvex_import_test_c  40 ms\n\n1 passed, 1 failed\n",
     ["calvex_import_test_cpp", "calvex_import_test_c"], {"calvex_import_test_cpp": "fail", "calvex_import_test_c": "run"}, 1),
    ("a crash, by its exception's code",
     "passed  a  10 ms\nFAILED  b  (no time reported)  (exit status -1073741795; output in C:\\t\\b.txt)\n\n1 passed, 1 failed\n",
     ["a", "b"], {"a": "run", "b": "fail"}, 1),
    ("a program of the list reported missing",
     "MISSING  a  (no such program in this kit)\npassed  b  10 ms\n\n1 passed, 1 failed\n",
     ["a", "b"], {"a": "fail", "b": "run"}, 1),
    *[(f"the failed program {where} of three", "\n".join(
        f"FAILED  {name}  (no time reported)  (exit status 1; output in C:\\t\\{name}.txt)" if name == bad
        else f"passed  {name}  10 ms" for name in "abc") + "\n\n2 passed, 1 failed\n",
       ["a", "b", "c"], {name: "fail" if name == bad else "run" for name in "abc"}, 1)
      for where, bad in (("first", "a"), ("in the middle", "b"), ("last", "c"))],
]


@pytest.mark.parametrize("output, programs, statuses, failures", [case[1:] for case in CASES],
                         ids=[case[0] for case in CASES])
def test_write_junit(tmp_path, output, programs, statuses, failures):
    path = tmp_path / "kit.xml"
    kit.write_junit(str(path), output, programs)
    suite = ET.parse(path).getroot()
    read = {case.get("name"): case.get("status") for case in suite.iter("testcase")}
    assert read == statuses, f"{path}: test cases {read}, not {statuses}"
    assert suite.get("tests") == str(len(programs)) and suite.get("failures") == str(failures), \
        f"{path}: the suite counts {suite.get('tests')} tests, {suite.get('failures')} failures"
    for case in suite.iter("testcase"):
        failed = case.find("failure") is not None
        assert failed == (case.get("status") == "fail"), f"{path}: {case.get('name')}: a failure element only on a failed case"
