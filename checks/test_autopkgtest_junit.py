"""The summary of autopkgtest read as the totals count it: a table of
summaries, each with the outcomes its JUnit file must hold, read back
from the JUnit file itself."""

import xml.etree.ElementTree as ET

import pytest

import autopkgtest_junit

CASES = [
    ("all passed", "install-purge        PASS\nconsumer-lcalvex     PASS\n",
     [("install-purge", "run"), ("consumer-lcalvex", "run")]),
    ("one failed among passes", "install-purge        PASS\nconsumer-lcalvex     FAIL non-zero exit status 1\n",
     [("install-purge", "run"), ("consumer-lcalvex", "fail")]),
    ("skipped", "packaged-programs    SKIP Test needs root on testbed\n", [("packaged-programs", "disabled")]),
    ("flaky and broken count as failed", "a FLAKY non-zero exit status 1\nb BROKEN bad Depends\n",
     [("a", "fail"), ("b", "fail")]),
    ("a line that is no test result", "blame: /root/calvex/\nbadpkg: installation failed\n",
     [("blame: /root/calvex/", "fail"), ("badpkg: installation failed", "fail")]),
    *[(f"the failure {where} of three", "".join(
        f"{name} FAIL non-zero exit status 1\n" if name == bad else f"{name} PASS\n" for name in "abc"),
       [(name, "fail" if name == bad else "run") for name in "abc"])
      for where, bad in (("first", "a"), ("in the middle", "b"), ("last", "c"))],
    ("empty", "", [("autopkgtest", "fail")]),
    ("a name that reads like a result", "PASS FAIL non-zero exit status 4\n", [("PASS", "fail")]),
]


def outcomes(path):
    return [(case.get("name"), case.get("status")) for case in ET.parse(path).getroot().iter("testcase")]


@pytest.mark.parametrize("summary, expected", [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_summary_read_as_junit(tmp_path, summary, expected):
    (tmp_path / "summary").write_text(summary)
    assert autopkgtest_junit.main([str(tmp_path / "summary"), str(tmp_path / "out.xml")]) == 0
    assert outcomes(tmp_path / "out.xml") == expected, f"summary {summary!r}"
    for case in ET.parse(tmp_path / "out.xml").getroot().iter("testcase"):
        assert (case.find("failure") is not None) == (case.get("status") == "fail"), case.get("name")


def test_missing_summary_is_a_failure(tmp_path):
    assert autopkgtest_junit.main([str(tmp_path / "none"), str(tmp_path / "out.xml")]) == 0
    assert outcomes(tmp_path / "out.xml") == [("autopkgtest", "fail")]
