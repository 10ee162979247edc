"""The verdicts that the commands carry from one process or file to the
next, each run against stand-in steps, one verdict wrong per case:

- the test command (scripts/test.sh): its summary, totals and exit status
  for each build, when a workflow fails before its tests, when it fails
  in them, when it ends 0 with a failed case in its JUnit, when set-up
  fails, and when the command is stopped;
- CI's step verdict (.ci/run): a step that ends 0 with a failed case in its
  totals, one that ends 1 with none;
- the fresh root's verdict (scripts/fresh-root.sh): each of its steps
  failing alone, by its status or by its results; its reference pictures
  kept only when its two takes are the same bytes;
- debian/tests/wine-session: the status of the command it runs.

The test command and CI run in a scratch copy of the scripts they use,
beside stand-ins for the scripts they start (scripts/setup.sh and the
like) and, first on PATH, for the tools (`cmake --workflow`). The fresh
root runs from the tree itself with stand-ins first on PATH for the tools
that would make and enter a root (debootstrap, bwrap, git, mount,
dpkg-query): its own code runs unchanged. Each stand-in does what the
case's environment says (STANDIN_* variables).
"""

import os
import re
import shutil
import signal
import subprocess
import time
from pathlib import Path

import pytest

TOP = Path(__file__).resolve().parent.parent

# One JUnit file as ctest writes it: cases that passed, and a failed one.
JUNIT = '<testsuite name="{name}">{cases}</testsuite>\n'
PASSED_CASE = '<testcase name="{name}" status="run"/>'
FAILED_CASE = '<testcase name="{name}" status="fail"><failure message="Failed"/></testcase>'

# writes_junit <file> <passed> <failed>: the cases, named after the file.
WRITES_JUNIT = r"""
writes_junit() {
  mkdir -p "$(dirname "$1")"
  { printf '<testsuite name="%s">' "$1"
    for i in $(seq "$2"); do printf '<testcase name="passed%s" status="run"/>' "$i"; done
    for i in $(seq "$3"); do printf '<testcase name="failed%s" status="fail"><failure message="Failed"/></testcase>' "$i"; done
    printf '</testsuite>\n'; } > "$1"
}
"""

# `cmake --workflow --preset P`, as the test command starts it: what
# STANDIN_<P> says (P's name upper-cased), run in the tree's top.
#   pass          tests ran, 2 passed, exit 0
#   before-tests  failed before any test (no JUnit), exit 1
#   failed-test   tests ran, 1 passed and 1 failed, exit 8
#   failed-case-0 tests ran, 1 passed and 1 failed, yet exit 0
#   hang          says so, then waits to be ended
CMAKE_STANDIN = "#!/usr/bin/env bash\n" + WRITES_JUNIT + r"""
preset="$3" tree=build
[ "$preset" = default ] || tree="build-$preset"
var="STANDIN_${preset^^}"
how="${!var:-pass}"
echo "configure and build of $preset"
case "$how" in
  before-tests) echo "CMake Error: the stand-in's build failed"; exit 1 ;;
  hang) echo "Test project $PWD/$tree"; touch "$tree.hanging"; exec sleep 600 ;;
esac
echo "Test project $PWD/$tree"
case "$how" in
  pass) writes_junit "$tree/test-results/ctest.xml" 2 0; exit 0 ;;
  failed-test) writes_junit "$tree/test-results/ctest.xml" 1 1; echo "The following tests FAILED: failed1"; exit 8 ;;
  failed-case-0) writes_junit "$tree/test-results/ctest.xml" 1 1; exit 0 ;;
esac
"""

# A script of the tree, standing in: ends with STANDIN_<NAME>'s status
# (0 by default), after writing JUnit where STANDIN_<NAME>_JUNIT says
# ("<file> <passed> <failed>"; the file relative to the tree's top, or
# $CALVEX_RESULTS_DIR/...).
SCRIPT_STANDIN = "#!/usr/bin/env bash\n" + WRITES_JUNIT + r"""
name="STANDIN_$(basename "$0" .sh | tr a-z- A-Z_)"
cd "$(dirname "$0")/.."
junit="${name}_JUNIT"
if [ -n "${!junit:-}" ]; then
  read -r file passed failed <<< "${!junit}"
  writes_junit "$(eval echo "$file")" "$passed" "$failed"
fi
exit "${!name:-0}"
"""


def executable(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    path.chmod(0o755)


def scratch_tree(top, real, standins):
    """A copy of the real files the command uses, beside stand-in scripts."""
    for name in real:
        (top / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(TOP / name, top / name)
    for name in standins:
        executable(top / name, SCRIPT_STANDIN)


def last_lines(text, count=6):
    return "\n".join(text.splitlines()[-count:])


# ---------------------------------------------------------------- test.sh

TEST_SH_FILES = ["scripts/test.sh", "scripts/lib/build-tree.sh", "scripts/lib/own.sh", "scripts/lib/totals.sh",
                 "checks/junit.py"]

TEST_SH_CASES = [
    # (id, environment, exit status, lines it must print, text it must not print)
    ("both-pass", {}, 0, ["both workflows passed", "tests: 4 passed, 0 failed"], "FAILED"),
    ("default-fails-before-tests", {"STANDIN_DEFAULT": "before-tests"}, 1,
     ["FAILED: the 'default' build's workflow (exit status 1)", "tests: 2 passed, 1 failed",
      "CMake Error: the stand-in's build failed"], "the 'clang' build"),
    ("clang-fails-before-tests", {"STANDIN_CLANG": "before-tests"}, 1,
     ["FAILED: the 'clang' build's workflow (exit status 1)", "tests: 2 passed, 1 failed"], "the 'default' build"),
    ("default-test-fails", {"STANDIN_DEFAULT": "failed-test"}, 1,
     ["FAILED: the 'default' build's workflow (exit status 8)", "tests: 3 passed, 1 failed",
      "The following tests FAILED: failed1"], "configure and build of default"),
    ("clang-test-fails", {"STANDIN_CLANG": "failed-test"}, 1,
     ["FAILED: the 'clang' build's workflow (exit status 8)", "tests: 3 passed, 1 failed"], "both workflows passed"),
    ("default-ends-0-with-a-failed-case", {"STANDIN_DEFAULT": "failed-case-0"}, 1,
     ["FAILED: the 'default' build's tests: 1 failed in its JUnit (exit status 0)", "tests: 3 passed, 1 failed"],
     "both workflows passed"),
    ("clang-ends-0-with-a-failed-case", {"STANDIN_CLANG": "failed-case-0"}, 1,
     ["FAILED: the 'clang' build's tests: 1 failed in its JUnit (exit status 0)", "tests: 3 passed, 1 failed"],
     "both workflows passed"),
    ("set-up-fails", {"STANDIN_SETUP": "5"}, 5, ["FAILED: set-up (exit status 5)"], "configure and build"),
]


def run_test_command(tmp_path, environment, stop=None):
    top, tools = tmp_path / "tree", tmp_path / "tools"
    scratch_tree(top, TEST_SH_FILES, ["scripts/setup.sh"])
    executable(tools / "cmake", CMAKE_STANDIN)
    env = dict(os.environ, PATH=f"{tools}:{os.environ['PATH']}", **environment)
    command = subprocess.Popen([str(top / "scripts/test.sh")], cwd=tmp_path, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, start_new_session=True)
    if stop:
        # Once both workflows run (each stand-in has left its mark).
        deadline = time.monotonic() + 30
        while not all((top / f"{tree}.hanging").exists() for tree in ("build", "build-clang")):
            assert time.monotonic() < deadline, "the stand-in workflows did not start"
            time.sleep(0.1)
        command.send_signal(stop)
    output, _ = command.communicate(timeout=60)
    return command.returncode, output


@pytest.mark.parametrize("case,environment,status,said,unsaid", TEST_SH_CASES, ids=[c[0] for c in TEST_SH_CASES])
def test_test_command(case, environment, status, said, unsaid, tmp_path):
    returned, output = run_test_command(tmp_path, environment)
    lines = output.splitlines()
    missing = [line for line in said if line not in lines]
    assert not missing, f"{case}: scripts/test.sh did not print {missing}; it ended:\n{last_lines(output, 20)}"
    assert unsaid not in output, f"{case}: scripts/test.sh printed {unsaid!r}:\n{output}"
    assert returned == status, f"{case}: scripts/test.sh ended with {returned}, expected {status}:\n{last_lines(output)}"


@pytest.mark.parametrize("stop,status", [(signal.SIGTERM, 143), (signal.SIGINT, 130), (signal.SIGHUP, 129)],
                         ids=["TERM", "INT", "HUP"])
def test_test_command_stopped(stop, status, tmp_path):
    name = stop.name[3:]
    returned, output = run_test_command(tmp_path, {"STANDIN_DEFAULT": "hang", "STANDIN_CLANG": "hang"}, stop)
    lines = output.splitlines()
    assert f"FAILED: the command itself: stopped by SIG{name}" in lines, f"SIG{name}:\n{last_lines(output, 20)}"
    totals = [line for line in lines if line.startswith("tests: ")]
    assert totals and not totals[-1].startswith("tests: 0 passed, 0 failed"), \
        f"SIG{name}: the totals of a stopped run must hold its failures: {totals}"
    assert returned == status, f"SIG{name}: scripts/test.sh ended with {returned}, expected {status}"


# ---------------------------------------------------------------- .ci/run

CI_FILES = [".ci/run", "scripts/lib/totals.sh", "checks/junit.py"]
TEST_RESULTS = "build/test-results/ctest.xml"
FRESH_RESULTS = "$CALVEX_RESULTS_DIR/build/ctest.xml"

CI_CASES = [
    # (id, environment, exit status, lines it must print)
    ("all-pass", {"STANDIN_TEST_JUNIT": f"{TEST_RESULTS} 2 0", "STANDIN_FRESH_ROOT_JUNIT": f"{FRESH_RESULTS} 1 0"},
     0, ["tests: 4 passed, 0 failed"]),
    ("test-command-0-with-a-failed-case",
     {"STANDIN_TEST_JUNIT": f"{TEST_RESULTS} 1 1", "STANDIN_FRESH_ROOT_JUNIT": f"{FRESH_RESULTS} 1 0"},
     1, ["FAILED: test command", "tests: 3 passed, 1 failed"]),
    ("test-command-1-with-no-failed-case",
     {"STANDIN_TEST": "1", "STANDIN_TEST_JUNIT": f"{TEST_RESULTS} 2 0", "STANDIN_FRESH_ROOT_JUNIT": f"{FRESH_RESULTS} 1 0"},
     1, ["FAILED: test command", "==== test command: N s, exit status 1", "tests: 4 passed, 1 failed"]),
    ("fresh-roots-0-with-a-failed-case",
     {"STANDIN_TEST_JUNIT": f"{TEST_RESULTS} 2 0", "STANDIN_FRESH_ROOT_JUNIT": f"{FRESH_RESULTS} 0 1"},
     1, ["FAILED: fresh root of bookworm", "FAILED: fresh root of trixie", "tests: 2 passed, 2 failed"]),
    ("fresh-roots-1-with-no-results",
     {"STANDIN_TEST_JUNIT": f"{TEST_RESULTS} 2 0", "STANDIN_FRESH_ROOT": "1"},
     1, ["FAILED: fresh root of bookworm", "FAILED: fresh root of trixie", "tests: 2 passed, 2 failed"]),
]


@pytest.mark.parametrize("case,environment,status,said", CI_CASES, ids=[c[0] for c in CI_CASES])
def test_ci_steps(case, environment, status, said, tmp_path):
    top = tmp_path / "tree"
    scratch_tree(top, CI_FILES, ["scripts/test.sh", "scripts/fresh-root.sh"])
    done = subprocess.run([str(top / ".ci/run")], env=dict(os.environ, **environment), capture_output=True,
                          text=True, timeout=60)
    # A step's seconds hang on the machine's load: N stands for them.
    lines = [re.sub(r"^(==== .*: )[0-9]+ s, ", r"\1N s, ", line) for line in done.stdout.splitlines()]
    missing = [line for line in said if line not in lines]
    assert not missing, f"{case}: .ci/run did not print {missing}; it printed:\n{done.stdout}{done.stderr}"
    if status == 0:
        assert not [line for line in lines if line.startswith("FAILED")], f"{case}:\n{done.stdout}"
    assert done.returncode == status, f"{case}: .ci/run ended with {done.returncode}, expected {status}"


# ------------------------------------------------------ scripts/fresh-root.sh

# bwrap, entering the root: the command after its options, run as the
# case says. The root is the folder bound at /, the tree its root/calvex.
BWRAP_STANDIN = "#!/usr/bin/env bash\n" + WRITES_JUNIT + r"""
while [ $# -gt 0 ]; do
  case "$1" in
    --bind|--dev-bind|--ro-bind|--setenv) [ "$1 $3" != "--bind /" ] || root="$2"; shift 3 ;;
    --proc|--tmpfs|--perms|--chdir) shift 2 ;;
    --*) shift ;;
    *) break ;;
  esac
done
tree="$root/root/calvex"
# takes <folder> <file that differs>: the pictures of one take.
takes() {
  mkdir -p "$1"
  for file in childgreeter-box.png arithprobe-console.png pictures-wine.txt; do
    { echo "$file"; [ "$file" != "$2" ] || echo "other bytes"; } > "$1/$file"
  done
}
case "$1" in
  scripts/run.sh) takes "$tree/build-run/pictures" ""; exit "${STANDIN_RUN:-0}" ;;
  scripts/pictures.sh) takes "$tree/build-run/pictures-again" "${STANDIN_DIFFERS:-}"; exit 0 ;;
  scripts/test.sh)
    writes_junit "$tree/build/test-results/ctest.xml" 2 "${STANDIN_TEST_FAILED:-0}"
    exit "${STANDIN_TEST:-0}" ;;
  scripts/debs.sh) exit "${STANDIN_DEBS:-0}" ;;
  bash)  # autopkgtest, its summary as the case gives it (\n between lines)
    mkdir -p "$tree/build/debian/autopkgtest"
    [ -z "${STANDIN_SUMMARY+set}" ] || printf "$STANDIN_SUMMARY" > "$tree/build/debian/autopkgtest-summary"
    exit "${STANDIN_AUTOPKGTEST:-0}" ;;
esac
echo "bwrap stand-in: no case for $*" >&2
exit 99
"""
# git clone <source> <tree>: the checks the root's totals are read with.
GIT_STANDIN = r"""#!/usr/bin/env bash
case "$1" in
  clone) mkdir -p "${@: -1}" && cp -r "${@: -2:1}/checks" "${@: -1}/" ;;
  -C) echo "0000000 the stand-in's commit" ;;
esac
"""
DEBOOTSTRAP_STANDIN = "#!/bin/sh\nexit 0\n"
MOUNT_STANDIN = "#!/bin/sh\nexit 0\n"
# Every host tool the script installs is there.
DPKG_QUERY_STANDIN = "#!/bin/sh\necho 'install ok installed'\n"
# apt's reading of the sources, for the archive's URI (the debootstrap
# stand-in takes any); the real one reads every package list, about half a
# second a case. Nothing else of apt is to be run.
APT_GET_STANDIN = r"""#!/bin/sh
[ "$1" = indextargets ] && { echo file:/stand-in-archive/debian; exit 0; }
echo "apt-get stand-in: no case for $*" >&2
exit 99
"""

ALL_PASS = "install-purge PASS\nconsumer-lcalvex PASS\n"
FRESH_ROOT_CASES = [
    # (id, environment, fails, lines it must print)
    ("all-pass", {"STANDIN_SUMMARY": ALL_PASS}, False, ["bookworm: tests: 4 passed, 0 failed"]),
    ("autopkgtest-skips", {"STANDIN_SUMMARY": ALL_PASS + "packaged-programs SKIP no display\n",
                           "STANDIN_AUTOPKGTEST": "2"}, False, ["bookworm: tests: 4 passed, 0 failed, 1 skipped"]),
    ("run-command-fails", {"STANDIN_SUMMARY": ALL_PASS, "STANDIN_RUN": "1"}, True, []),
    ("test-command-1-with-no-failed-case", {"STANDIN_SUMMARY": ALL_PASS, "STANDIN_TEST": "1"}, True,
     ["FAILED: the test command (exit status 1)", "bookworm: tests: 4 passed, 1 failed"]),
    ("test-command-0-with-a-failed-case", {"STANDIN_SUMMARY": ALL_PASS, "STANDIN_TEST_FAILED": "1"}, True,
     ["bookworm: tests: 4 passed, 1 failed"]),
    ("debs-fail", {"STANDIN_DEBS": "1"}, True,
     ["FAILED: scripts/debs.sh: the packages were not built", "bookworm: tests: 2 passed, 1 failed"]),
    ("autopkgtest-4-all-passed", {"STANDIN_SUMMARY": ALL_PASS, "STANDIN_AUTOPKGTEST": "4"}, True,
     ["FAILED: autopkgtest (exit status 4)", "bookworm: tests: 4 passed, 1 failed"]),
    ("autopkgtest-0-a-test-failed", {"STANDIN_SUMMARY": "install-purge PASS\nconsumer-lcalvex FAIL status 1\n"}, True,
     ["bookworm: tests: 3 passed, 1 failed"]),
    ("autopkgtest-no-summary", {}, True, ["bookworm: tests: 2 passed, 1 failed"]),
]


def run_fresh_root(arguments, environment, tmp_path):
    if os.geteuid() != 0:
        pytest.skip("scripts/fresh-root.sh runs as root")
    tools, home, results = tmp_path / "tools", tmp_path / "home", tmp_path / "results"
    for name, text in [("bwrap", BWRAP_STANDIN), ("git", GIT_STANDIN), ("debootstrap", DEBOOTSTRAP_STANDIN),
                       ("mount", MOUNT_STANDIN), ("dpkg-query", DPKG_QUERY_STANDIN), ("apt-get", APT_GET_STANDIN)]:
        executable(tools / name, text)
    env = dict(os.environ, PATH=f"{tools}:{os.environ['PATH']}", HOME=str(home), CALVEX_RESULTS_DIR=str(results),
               **environment)
    env.pop("XDG_CACHE_HOME", None)
    return subprocess.run([str(TOP / "scripts/fresh-root.sh"), *arguments], env=env, capture_output=True, text=True,
                          timeout=120)


@pytest.mark.parametrize("case,environment,fails,said", FRESH_ROOT_CASES, ids=[c[0] for c in FRESH_ROOT_CASES])
def test_fresh_root(case, environment, fails, said, tmp_path):
    done = run_fresh_root(["bookworm"], environment, tmp_path)
    output = done.stdout + done.stderr
    assert "stand-in: no case" not in output, f"{case}: {output}"
    lines = done.stdout.splitlines()
    missing = [line for line in said if line not in lines]
    assert not missing, f"{case}: scripts/fresh-root.sh did not print {missing}; it printed:\n{last_lines(output, 25)}"
    assert (done.returncode != 0) == fails, \
        f"{case}: scripts/fresh-root.sh ended with {done.returncode}, expected {'a failure' if fails else 0}:\n" \
        f"{last_lines(output, 25)}"



# The pictures stage: kept in the folder named only when the second take
# holds the first's bytes, each of the three files differing alone.
PICTURES = ["childgreeter-box.png", "arithprobe-console.png", "pictures-wine.txt"]


@pytest.mark.parametrize("differs", [None] + PICTURES)
def test_fresh_root_pictures(differs, tmp_path):
    kept = tmp_path / "kept"
    done = run_fresh_root(["bookworm", "pictures", str(kept)], {"STANDIN_DIFFERS": differs or ""}, tmp_path)
    output = done.stdout + done.stderr
    assert "stand-in: no case" not in output, output
    if differs:
        assert done.returncode != 0, f"{differs} differs, yet scripts/fresh-root.sh ended 0:\n{last_lines(output, 25)}"
        assert f"the two takes of {differs} differ" in output, last_lines(output, 25)
        assert not any(kept.iterdir()), f"{differs} differs, yet {sorted(kept.iterdir())} were kept"
    else:
        assert done.returncode == 0, f"scripts/fresh-root.sh ended {done.returncode}:\n{last_lines(output, 25)}"
        assert sorted(p.name for p in kept.iterdir()) == sorted(PICTURES), sorted(kept.iterdir())
        assert (kept / "pictures-wine.txt").read_text() == "pictures-wine.txt\n"


# ------------------------------------------------- debian/tests/wine-session

@pytest.mark.parametrize("status", [0, 3])
def test_autopkgtest_session_status(status, tmp_path):
    """The command's status comes back through the session, and the
    session's folder is removed either way (a stand-in session script
    runs the command)."""
    top, home = tmp_path / "tree", tmp_path / "home"
    scratch_tree(top, ["debian/tests/wine-session"], [])
    executable(top / "scripts/wine-session.sh",
               '#!/bin/sh\n[ "$1 $3" = "run 32" ] && [ -d "$2" ] || exit 98\nshift 3\nexec "$@"\n')
    done = subprocess.run([str(top / "debian/tests/wine-session"), "sh", "-c", f"exit {status}"], cwd=top,
                          env=dict(os.environ, HOME=str(home)), capture_output=True, text=True, timeout=60)
    assert done.returncode == status, f"debian/tests/wine-session: status {done.returncode}, expected {status}"
    left = list((home / ".cache/calvex").iterdir())
    assert not left, f"debian/tests/wine-session left {left}"
