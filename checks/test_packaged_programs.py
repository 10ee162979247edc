"""packaged_programs.py's rules over a stand-in for the session's
wine-exec: it plays the packaged probe and the greeter parent as the case
says, and checks that the child is named where the package put it. Each
case breaks one rule; a fault names the program and the rule.
"""

import os
import subprocess
import sys
from pathlib import Path

import pytest

CHECK = Path(__file__).resolve().parent / "packaged_programs.py"
FOLDER = "/usr/share/calvex"
GOOD_BOX = 'parent: box caption "Vek", text "Hello from the package"; pressing OK'

# wine-exec PROGRAM ARGS...: the probe prints STANDIN_PROBE (Python
# escapes) and ends with STANDIN_PROBE_STATUS; the parent prints
# STANDIN_REPORT and ends with STANDIN_PARENT_STATUS.
WINE_EXEC = r"""#!/usr/bin/python3
import os, sys
program, args = sys.argv[1], sys.argv[2:]
if program == "%(folder)s/arithprobe.exe":
    sys.stdout.buffer.write(os.environ["STANDIN_PROBE"].encode().decode("unicode_escape").encode("latin-1"))
    sys.exit(int(os.environ.get("STANDIN_PROBE_STATUS", "0")))
if program == "%(folder)s/greeterparent.exe":
    if args != ["--press-ok", "--child", r"Z:\usr\share\calvex\childgreeter.exe", "Hello from the package"]:
        print("parent: no child at", args)
        sys.exit(2)
    print("parent: started the child")
    print(os.environ["STANDIN_REPORT"])
    sys.exit(int(os.environ.get("STANDIN_PARENT_STATUS", "0")))
sys.exit(127)
""" % {"folder": FOLDER}

GOOD = {"STANDIN_PROBE": r" 1\r\n 12\r\n", "STANDIN_REPORT": GOOD_BOX}
PROBE, CHILD = f"{FOLDER}/arithprobe.exe", r"Z:\usr\share\calvex\childgreeter.exe"

CASES = [
    # (id, changes to the good run, the faults' starts, in order; none: it passes)
    ("both-right", {}, []),
    ("probe-other-number", {"STANDIN_PROBE": r" 1\r\n 13\r\n"}, [f"{PROBE}: printed"]),
    ("probe-first-line-other", {"STANDIN_PROBE": r" 0\r\n 12\r\n"}, [f"{PROBE}: printed"]),
    ("probe-without-cr", {"STANDIN_PROBE": r" 1\n 12\n"}, [f"{PROBE}: printed"]),
    ("probe-one-line", {"STANDIN_PROBE": r" 1\r\n"}, [f"{PROBE}: printed"]),
    ("probe-more-after", {"STANDIN_PROBE": r" 1\r\n 12\r\n\r\n"}, [f"{PROBE}: printed"]),
    ("probe-fails", {"STANDIN_PROBE_STATUS": "1"}, [f"{PROBE}: exit status 1, expected 0"]),
    ("probe-crashes", {"STANDIN_PROBE_STATUS": "-11"}, [f"{PROBE}: exit status 245, expected 0"]),
    ("box-other-text", {"STANDIN_REPORT": GOOD_BOX.replace("package", "parent")}, [f"{CHILD}: no line", "the parent's"]),
    ("box-other-caption", {"STANDIN_REPORT": GOOD_BOX.replace('"Vek"', '"vek"')}, [f"{CHILD}: no line", "the parent's"]),
    ("box-line-inside-another", {"STANDIN_REPORT": "  " + GOOD_BOX}, [f"{CHILD}: no line", "the parent's"]),
    ("no-box", {"STANDIN_REPORT": "parent: no box within 10 s"}, [f"{CHILD}: no line", "the parent's"]),
    ("no-greeting", {"STANDIN_PARENT_STATUS": "1"}, [f"{CHILD}: the parent ended with 1", "the parent's"]),
    ("probe-and-box", {"STANDIN_PROBE_STATUS": "3", "STANDIN_REPORT": ""},
     [f"{PROBE}: exit status 3", f"{CHILD}: no line", "the parent's"]),
]


@pytest.fixture
def wine_exec(tmp_path):
    path = tmp_path / "wine-exec"
    path.write_text(WINE_EXEC)
    path.chmod(0o755)
    return path


@pytest.mark.parametrize("case,changes,faults", CASES, ids=[c[0] for c in CASES])
def test_rules(case, changes, faults, wine_exec):
    done = subprocess.run([sys.executable, "-B", str(CHECK), str(wine_exec), FOLDER], capture_output=True, text=True,
                          env={**os.environ, **GOOD, **changes}, timeout=60)
    said = [line[len("packaged_programs: "):] for line in done.stdout.splitlines()
            if line.startswith("packaged_programs: ")]
    if not faults:
        assert done.returncode == 0 and said == [f"the probe and the greeter in {FOLDER} ran as they should"], \
            f"{case}: status {done.returncode}: {done.stdout}"
        return
    assert done.returncode == 1, f"{case}: status {done.returncode}, expected 1:\n{done.stdout}"
    assert len(said) == len(faults) and all(line.startswith(start) for line, start in zip(said, faults)), \
        f"{case}: expected faults starting {faults}, got:\n{done.stdout}"


def test_usage(wine_exec):
    done = subprocess.run([sys.executable, "-B", str(CHECK), str(wine_exec)], capture_output=True, text=True)
    assert done.returncode == 2 and "usage" in done.stderr
