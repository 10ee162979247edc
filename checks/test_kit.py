"""The check kit as a user meets it, run with cmd under Wine (test check_kit).

The kit's zip, made by the build's CPack, is unpacked into a folder of the
build tree with a space in its path (removed however the check ends). The
release's library must be in bin/ once; every program must pass. Then the
runner's own rules, in small kits of the same layout whose runner lists
stand-in programs that end at once (tests/fixtures/kit_standin.cpp): each
program, each name given and each status reported exactly, the runner's
exit status following them. The real kit's run is written as JUnit test
cases, one per program, for the totals.

Inputs (the test's environment): CALVEX_BUILD_DIR, CALVEX_CPACK,
CALVEX_WINE_EXEC, CALVEX_KIT_TOP (the zip's top folder), CALVEX_KIT_PROGRAMS
(the programs the runner runs, in its order), CALVEX_RELEASE_LIBRARY (the
build's calvex.dll), CALVEX_FAKE_LIBRARY (a stand-in calvex.dll),
CALVEX_STANDIN_DIR (the stand-ins and their runner), CALVEX_KIT_JUNIT (the
JUnit file to write), CALVEX_CASE_REPORTS (for the real kit's run only).
"""

import glob
import os
import shutil
import subprocess

import pytest

import kit

MISSING = "(no program of this name in this kit)"
PATTERN = "(a program's name holds no * ? or /)"
EMPTY = "(an empty name names no program)"
# ud2, an illegal instruction that nothing handles: the process ends with
# STATUS_ILLEGAL_INSTRUCTION (0xC000001D), which cmd shows signed.
CRASH_STATUS = 0xC000001D - (1 << 32)

# The runner's rules on the stand-ins: (id, library in bin/, names given,
# exit status, the runner's lines in its order). A line of result and name
# alone checks only those; a longer one is the whole line, a FAILED one
# without its output file.
RUNNER_ROWS = [
    ("stand-in library", "fake",
     ["kit_standin_passes", "kit_standin_linked", "kit_standin_fails", "kit_standin_reports"], 1,
     ["passed  kit_standin_reports  12 ms, 1 skipped",
      "FAILED  kit_standin_fails  (no time reported)  (exit status 3)",
      "FAILED  kit_standin_linked  (no time reported)  (exit status 4)",
      "passed  kit_standin_passes  (no time reported)"]),
    ("one program failing", "release", ["kit_standin_linked", "kit_standin_fails"], 1,
     ["FAILED  kit_standin_fails  (no time reported)  (exit status 3)",
      "passed  kit_standin_linked  (no time reported)"]),
    ("a program crashing", "release", ["kit_standin_crashes", "kit_standin_passes"], 1,
     ["passed  kit_standin_passes  (no time reported)",
      f"FAILED  kit_standin_crashes  (no time reported)  (exit status {CRASH_STATUS})"]),
    ("names the kit lacks", "release", ["nosuch", "KIT_Standin_Passes", "no_such_either", "nosuch"], 1,
     ["passed  kit_standin_passes  (no time reported)",
      f"MISSING  nosuch  {MISSING}",
      f"MISSING  no_such_either  {MISSING}"]),
    ("one name the kit lacks", "release", ["nosuch"], 1,
     [f"MISSING  nosuch  {MISSING}"]),
    ("names holding * ? or /", "release",
     ["kit_standin_*", "kit_standin_passes", "kit_standin_pass?s", "*", "kit_standin_fails/kit_standin_linked"], 1,
     ["passed  kit_standin_passes  (no time reported)",
      f"MISSING  kit_standin_*  {PATTERN}",
      f"MISSING  kit_standin_pass?s  {PATTERN}",
      f"MISSING  *  {PATTERN}",
      f"MISSING  kit_standin_fails/kit_standin_linked  {PATTERN}"]),
    ("an empty name", "release", [""], 1,
     [f'MISSING  ""  {EMPTY}']),
]


def given(variable):
    value = os.environ.get(variable)
    if not value:
        pytest.fail(f"{variable} is not set: check_kit is run by ctest, which sets its inputs")
    return value


@pytest.fixture(scope="module")
def work():
    """The scratch folder, with a space in its path, removed however the
    check ends."""
    folder = os.path.join(given("CALVEX_BUILD_DIR"), "check kit")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture(scope="module")
def unpacked(work):
    """The kit as its zip unpacks, made by the build's CPack."""
    package = os.path.join(work, "package")
    # Unsigned, whatever key the caller's environment names: the kit's
    # library is the build's bytes (release_signing runs the signed kit).
    unsigned = {name: value for name, value in os.environ.items()
                if name not in ("CALVEX_SIGNING_KEY", "CALVEX_SIGNING_PASSWORD_FILE")}
    made = subprocess.run([given("CALVEX_CPACK"), "--config", os.path.join(given("CALVEX_BUILD_DIR"), "CPackConfig.cmake"),
                           "-B", package, "-D", "CPACK_COMPONENTS_ALL=checks"],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=unsigned)
    assert made.returncode == 0, f"cpack failed:\n{made.stdout}"
    zips = glob.glob(os.path.join(package, "*-checks.zip"))
    assert len(zips) == 1, f"expected one checks zip in {package}, found {zips}"
    return kit.unpack(zips[0], os.path.join(work, "unpacked"), given("CALVEX_KIT_TOP"))


def environment(case_reports):
    """The runner's environment: the test's own, with the programs' case
    reports only where asked for."""
    variables = dict(os.environ)
    if not case_reports:
        variables.pop("CALVEX_CASE_REPORTS", None)
    return variables


def test_the_release_library_is_in_bin_once(unpacked):
    kit.check_library_once(unpacked, given("CALVEX_RELEASE_LIBRARY"))


def test_every_program_passes(unpacked):
    programs = given("CALVEX_KIT_PROGRAMS").split()
    output, status = kit.run_runner(given("CALVEX_WINE_EXEC"), unpacked, [], environment(case_reports=True))
    kit.write_junit(given("CALVEX_KIT_JUNIT"), output, programs)
    kit.judge_run("every program", output, status, 0, [f"passed  {name}" for name in programs])


# The library rule on small trees: (id, files below the kit: path -> the
# release's bytes or others, the fault named or None).
RELEASE, OTHER = b"release library", b"a stand-in"
LIBRARY_ROWS = [
    ("bin and fixtures", {"bin/calvex.dll": RELEASE, "tests/fixtures/fake_calvex_1/calvex.dll": OTHER,
                          "tests/fixtures/second_link/calvex.dll": OTHER}, None),
    ("the release's bytes among the fixtures", {"bin/calvex.dll": RELEASE, "tests/fixtures/fake_calvex_1/calvex.dll": OTHER,
                                                "tests/fixtures/copy/calvex.dll": RELEASE},
     "tests/fixtures/copy/calvex.dll is the release's library again"),
    ("a stand-in beside a test program", {"bin/calvex.dll": RELEASE, "tests/calvex/calvex.dll": OTHER},
     "holds tests/calvex/calvex.dll, outside bin/ and the fixtures"),
    ("another letter case", {"bin/calvex.dll": RELEASE, "CALVEX.DLL": RELEASE},
     "holds CALVEX.DLL, outside bin/ and the fixtures"),
    ("none in bin", {"tests/fixtures/fake_calvex_1/calvex.dll": OTHER}, "no bin/calvex.dll"),
    ("another library in bin", {"bin/calvex.dll": OTHER}, "bin/calvex.dll is not the build's"),
]


@pytest.mark.parametrize("files, fault", [row[1:] for row in LIBRARY_ROWS], ids=[row[0] for row in LIBRARY_ROWS])
def test_library_once_rule(tmp_path, files, fault):
    release = tmp_path / "release.dll"
    release.write_bytes(RELEASE)
    tree = tmp_path / "kit"
    for path, content in files.items():
        (tree / path).parent.mkdir(parents=True, exist_ok=True)
        (tree / path).write_bytes(content)
    if fault is None:
        kit.check_library_once(str(tree), str(release))
    else:
        with pytest.raises(kit.KitFault, match=fault.replace("*", r"\*")):
            kit.check_library_once(str(tree), str(release))


@pytest.fixture(scope="module")
def standin_kits(work, unpacked):
    """Small kits of the stand-ins and their runner, one per library in
    bin/: a stand-in calvex.dll, or the release's."""
    libraries = {"fake": given("CALVEX_FAKE_LIBRARY"), "release": os.path.join(unpacked, "bin", "calvex.dll")}
    kits = {}
    for which, library in libraries.items():
        top = os.path.join(work, f"stand-ins {which}", given("CALVEX_KIT_TOP"))
        programs = os.path.join(top, "tests", "kit-standins")
        os.makedirs(programs)
        os.makedirs(os.path.join(top, "bin"))
        for standin in glob.glob(os.path.join(given("CALVEX_STANDIN_DIR"), "*.exe")):
            shutil.copy(standin, programs)
        shutil.copy(os.path.join(given("CALVEX_STANDIN_DIR"), "run-checks.cmd"), top)
        shutil.copy(library, os.path.join(top, "bin", "calvex.dll"))
        kits[which] = top
    return kits


@pytest.mark.parametrize("library, names, status, lines", [row[1:] for row in RUNNER_ROWS],
                         ids=[row[0] for row in RUNNER_ROWS])
def test_runner_rules(standin_kits, library, names, status, lines, request):
    output, ended = kit.run_runner(given("CALVEX_WINE_EXEC"), standin_kits[library], names, environment(case_reports=False))
    kit.judge_run(request.node.callspec.id, output, ended, status, lines)
