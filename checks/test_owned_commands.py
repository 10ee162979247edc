"""Nothing an owned command starts outlives it or its script.

scripts/lib/own.sh runs the commands of the test command, cost.sh and
wine-session.sh run in a PID namespace of their own, or, where none can
be made, in a process group of their own. Each case starts a script that
owns a command; every process of the command inherits the write end of a
pipe, so the pipe reads end-of-file exactly when the last of them has
ended, whatever it was. A daemon (setsid) stands for the Wine server and
display that leave their parent. Once the command runs, the case ends the
script as a user or CTest would, and the pipe must close within seconds.

The fallback cases put an `unshare` that is refused first on PATH, as in
a container without the privilege to make a namespace.
"""

import os
import select
import signal
import subprocess
import time
from pathlib import Path

import pytest

OWN_SH = os.environ.get("CALVEX_OWN_SH", str(Path(__file__).resolve().parent.parent / "scripts/lib/own.sh"))
GRACE_SECONDS = 10

# The script that owns the command: it holds the pipe (descriptor PIPE_FD)
# only until the command has started, and ends the command on TERM as the
# commands do. The command says "running" once it runs. With EXIT_AT_ONCE
# the script ends as soon as it has started the command, before the
# command can have set anything up.
SCRIPT = r"""
. "$OWN_SH"
child=
trap 'end_owned "$child"; exit 143' TERM
own bash -c "echo running; $COMMAND" owned-command 2>/dev/null &
child=$!
exec {PIPE_FD}>&-
[ -z "$EXIT_AT_ONCE" ] || exit 0
wait_owned "$child"
echo "status $?"
"""

# A daemon that left its parent's group, and a plain child.
DAEMON_AND_CHILD = "setsid sleep 600 & sleep 600"
CHILD = "sleep 600 & sleep 600"
# Ends at once with 7 when /proc is the namespace's own (its first process
# is this bash), leaving a daemon behind.
ENDS_LEAVING_DAEMON = "setsid sleep 600 & grep -q owned-command /proc/1/cmdline && exit 7; exit 9"

REFUSED_UNSHARE = '#!/bin/sh\necho "unshare: unshare failed: Operation not permitted" >&2\nexit 1\n'

CASES = [
    # (id, in a namespace, command, signal to the script or EXIT, its last line)
    ("namespace-script-killed", True, DAEMON_AND_CHILD, "KILL", None),
    ("namespace-script-terminated", True, DAEMON_AND_CHILD, "TERM", None),
    ("namespace-command-ends", True, ENDS_LEAVING_DAEMON, None, "status 7"),
    ("namespace-script-ends-at-once", True, DAEMON_AND_CHILD, "EXIT", None),
    ("fallback-script-killed", False, CHILD, "KILL", None),
    ("fallback-script-terminated", False, CHILD, "TERM", None),
    ("fallback-command-ends", False, "sleep 600 & exit 7", None, "status 7"),
    ("fallback-script-ends-at-once", False, CHILD, "EXIT", None),
]


def namespace_available():
    probe = ["unshare", "--pid", "--fork", "--kill-child", "--mount-proc", "true"]
    return subprocess.run(probe, capture_output=True).returncode == 0


def refusing_path(folder):
    unshare = folder / "unshare"
    unshare.write_text(REFUSED_UNSHARE)
    unshare.chmod(0o755)
    return f"{folder}:{os.environ['PATH']}"


def start_script(command, path, write_end, at_once):
    env = dict(os.environ, OWN_SH=OWN_SH, COMMAND=command, PATH=path, PIPE_FD=str(write_end),
               EXIT_AT_ONCE="1" if at_once else "")
    return subprocess.Popen(["bash", "-c", SCRIPT], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            pass_fds=(write_end,))


def lines_until(stream, last, seconds):
    """The lines read from `stream` up to one equal to `last` (or its end)."""
    text, deadline = b"", time.monotonic() + seconds
    while last.encode() + b"\n" not in text and time.monotonic() < deadline:
        if select.select([stream], [], [], deadline - time.monotonic())[0]:
            chunk = os.read(stream.fileno(), 4096)
            if not chunk:
                break
            text += chunk
    return text.decode().splitlines()


def pipe_closes(read_end):
    ready, _, _ = select.select([read_end], [], [], GRACE_SECONDS)
    return bool(ready) and os.read(read_end, 1) == b""


@pytest.mark.parametrize("case,namespace,command,how,last_line", CASES, ids=[c[0] for c in CASES])
def test_nothing_outlives_the_owner(case, namespace, command, how, last_line, tmp_path):
    if namespace and not namespace_available():
        pytest.skip("this machine cannot make a PID namespace")
    path = os.environ["PATH"] if namespace else refusing_path(tmp_path)
    read_end, write_end = os.pipe()
    try:
        script = start_script(command, path, write_end, how == "EXIT")
        os.close(write_end)
        if how != "EXIT":
            running = lines_until(script.stdout, "running", GRACE_SECONDS)
            assert running[-1:] == ["running"], f"{case}: {OWN_SH}: the owned command did not start"
        if how in ("KILL", "TERM"):
            script.send_signal(getattr(signal, "SIG" + how))
        lines = lines_until(script.stdout, last_line or "", GRACE_SECONDS) if last_line else []
        script.wait(GRACE_SECONDS)
        err = script.stderr.read().decode()
        closed = pipe_closes(read_end)
    finally:
        os.close(read_end)
    ended = {None: "after it ended", "EXIT": "after the script ended at once"}.get(how, f"after the script got SIG{how}")
    assert closed, f"{case}: {OWN_SH}: a process of the owned command still runs {GRACE_SECONDS} s {ended}"
    if last_line:
        assert lines[-1:] == [last_line], f"{case}: {OWN_SH}: the command's status came back as {lines[-1:]}, not {last_line}"
    notes = [line for line in err.splitlines() if "no PID namespace" in line]
    said_why = all("Operation not permitted" in note for note in notes)
    assert len(notes) == (0 if namespace else 1) and said_why, \
        f"{case}: {OWN_SH}: stderr must say once, and why, that no namespace could be made, and only then; it said {notes}"
