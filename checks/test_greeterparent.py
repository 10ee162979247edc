"""The greeter parent tool's verdicts, run under Wine (test
greeter_parent_status): its exit status and the line that names it, for
the real child greeter and for stand-ins that fail the exchange one way
each (tests/fixtures/greeter_standin.cpp), for --help and for command
lines the usage does not allow.

Inputs (the test's environment): CALVEX_WINE_EXEC, GREETERPARENT (the
tool), CHILDGREETER (the real child), GREETER_STANDIN_DIR (the stand-ins).
"""

import os
import subprocess

import pytest

MESSAGE = "Hello from the check"
GREETED = "parent: the child answered with the greeting"
USAGE = "usage: greeterparent [--press-ok [--hold]] [--child PATH] [--] MESSAGE"


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def standin(name):
    return windows_path(os.path.join(os.environ["GREETER_STANDIN_DIR"], f"greeter_standin_{name}.exe"))


def run(*arguments):
    return subprocess.run([os.environ["CALVEX_WINE_EXEC"], os.environ["GREETERPARENT"], *arguments],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace",
                          timeout=300)


# (id, options, child: a stand-in's name or None for the real greeter,
# exit status, the verdict line, the answer line or None). A box shows
# whenever the child is not the stand-in without one, and the report
# says so; with --press-ok the tool presses it.
EXCHANGE_ROWS = [
    ("the real greeter", ["--press-ok"], None, 0, GREETED,
     'parent: answer of 29 bytes: "Greetings from Child Process\\x00"'),
    ("a stand-in's greeting", ["--press-ok"], "good", 0, GREETED, None),
    ("no box", ["--press-ok"], "no_box", 1, "parent: FAILED: no message box appeared", None),
    ("no box, nobody to press OK", [], "no_box", 1, "parent: FAILED: no message box appeared", None),
    ("no answer", ["--press-ok"], "silent", 1, "parent: FAILED: the child did not answer",
     'parent: answer of 0 bytes: ""'),
    ("short answer", ["--press-ok"], "short", 1, "parent: FAILED: the answer is not the 29-byte greeting",
     'parent: answer of 28 bytes: "Greetings from Child Process"'),
    ("long answer", ["--press-ok"], "long", 1, "parent: FAILED: the answer is not the 29-byte greeting",
     'parent: answer of 30 bytes: "Greetings from Child Process\\x00!"'),
    ("other bytes", ["--press-ok"], "other", 1, "parent: FAILED: the answer is not the 29-byte greeting",
     'parent: answer of 29 bytes: "Greetings from Child Process!"'),
]
BOX_LINE = f'parent: box caption "Vek", text "{MESSAGE}"; pressing OK'


@pytest.mark.parametrize("options, child, status, verdict, answer",
                         [row[1:] for row in EXCHANGE_ROWS], ids=[row[0] for row in EXCHANGE_ROWS])
def test_exchange_verdict(options, child, status, verdict, answer):
    program = standin(child) if child else windows_path(os.environ["CHILDGREETER"])
    done = run(*options, "--child", program, MESSAGE)
    lines = done.stdout.splitlines()
    report = f"status {done.returncode}, report:\n{done.stdout}{done.stderr}"
    assert done.returncode == status, report
    assert lines[-1:] == [verdict], report
    assert answer is None or answer in lines, report
    boxes = [line for line in lines if line.startswith("parent: box caption")]
    assert boxes == ([] if child == "no_box" else [BOX_LINE]), report


def test_help_prints_the_usage_and_starts_nothing():
    done = run("--help")
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[0] == USAGE
    for option in ("--press-ok", "--hold", "--child PATH", "--help"):
        assert f"  {option} " in done.stdout, option
    assert "parent: started" not in done.stdout


# (id, arguments): each a usage error, status 2, the usage on stderr and no
# child started. Each would otherwise be an exchange that the good stand-in
# passes: the argument at fault is the only candidate for the message.
USAGE_ROWS = [
    ("no message", ["--press-ok"]),
    ("--hold without --press-ok", ["--hold", MESSAGE]),
    ("--child without its path", ["--press-ok", "--child"]),
    ("an unknown option", ["--press-ok", "--press"]),
    ("two messages", ["--press-ok", MESSAGE, MESSAGE]),
]


@pytest.mark.parametrize("arguments", [row[1] for row in USAGE_ROWS], ids=[row[0] for row in USAGE_ROWS])
def test_usage_error(arguments):
    if "--child" not in arguments:
        arguments = ["--child", standin("good"), *arguments]
    done = run(*arguments)
    assert done.returncode == 2, done.stdout
    assert done.stderr.splitlines()[0] == USAGE
    assert done.stdout == ""


def test_a_child_that_cannot_start():
    done = run("--press-ok", "--child", standin("missing"), MESSAGE)
    assert done.returncode == 2, done.stdout
    assert "greeterparent: cannot start" in done.stderr


def test_after_double_dash_an_option_is_the_message():
    done = run("--press-ok", "--child", standin("good"), "--", "--help")
    assert done.returncode == 0, done.stdout + done.stderr
    assert 'parent: box caption "Vek", text "--help"; pressing OK' in done.stdout.splitlines()
