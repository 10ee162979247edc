"""The size check (sizes.py) on copies of the deliverables grown to chosen
sizes: the probe's limit, 5120 bytes, whatever value is given for the
linker (ON, OFF, an empty value or none), the greeter's 6144 bytes with
the markers (ON) and 5632 without them (OFF, an empty value or none), each
deliverable one byte over its limit fails naming it alone, and a missing
one fails naming its path.

CALVEX_BIN_DIR: the folder of the built deliverables.
"""

import os
import re
import shutil

import pytest

import sizes

BIN_DIR = os.environ.get("CALVEX_BIN_DIR", "")
DELIVERABLES = ("calvex.dll", "arithprobe.exe", "childgreeter.exe")
PROBE_OVER_LIMIT = "arithprobe.exe: 5121 bytes, at most 5120"
GREETER_OVER_LIMIT = "childgreeter.exe: 6144 bytes, at most 5632"

# id, the value given for the linker (None: none given), the sizes the
# copies are grown to (None: the copy removed), the faults the check
# must report, whole lines (none: it passes).
CASES = [
    ("markers_on", ["ON"], {"arithprobe.exe": 5120}, []),
    ("markers_off", ["OFF"], {"arithprobe.exe": 5120}, []),
    ("probe_over_5120", ["ON"], {"arithprobe.exe": 5121}, [PROBE_OVER_LIMIT]),
    ("probe_over_5120_markers_off", ["OFF"], {"arithprobe.exe": 5121}, [PROBE_OVER_LIMIT]),
    ("probe_over_5120_markers_empty", [""], {"arithprobe.exe": 5121}, [PROBE_OVER_LIMIT]),
    ("probe_over_5120_markers_not_given", [], {"arithprobe.exe": 5121}, [PROBE_OVER_LIMIT]),
    ("library_over", ["ON"], {"calvex.dll": 5121}, ["calvex.dll: 5121 bytes, at most 5120"]),
    ("greeter_markers_on", ["ON"], {"childgreeter.exe": 6144}, []),
    ("greeter_over_6144", ["ON"], {"childgreeter.exe": 6145}, ["childgreeter.exe: 6145 bytes, at most 6144"]),
    ("greeter_6144_markers_off", ["OFF"], {"childgreeter.exe": 6144}, [GREETER_OVER_LIMIT]),
    ("greeter_6144_markers_empty", [""], {"childgreeter.exe": 6144}, [GREETER_OVER_LIMIT]),
    ("greeter_6144_markers_not_given", [], {"childgreeter.exe": 6144}, [GREETER_OVER_LIMIT]),
    ("greeter_over", ["OFF"], {"childgreeter.exe": 5633}, ["childgreeter.exe: 5633 bytes, at most 5632"]),
    ("library_missing", ["ON"], {"calvex.dll": None}, [r".*/calvex\.dll: No such file or directory"]),
]


def grown_copies(folder, grown):
    """Copies of the deliverables in `folder`, those named in `grown` made
    its size (or left out, where it is None), the others 4096 bytes, within
    every limit: the check reads only the sizes, and the build's own
    deliverables differ in size from one toolchain to another."""
    for name in DELIVERABLES:
        if name in grown and grown[name] is None:
            continue
        copy = folder / name
        shutil.copyfile(os.path.join(BIN_DIR, name), copy)
        os.truncate(copy, grown.get(name, 4096))


@pytest.mark.parametrize("given, grown, expected", [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_sizes(given, grown, expected, tmp_path, capsys):
    grown_copies(tmp_path, grown)
    status = sizes.main(["sizes.py", str(tmp_path)] + given)
    faults = capsys.readouterr().err.splitlines()
    assert len(faults) == len(expected) and all(
        re.fullmatch(pattern, fault) for pattern, fault in zip(expected, faults)), \
        f"{tmp_path}, given {given}: faults {faults}, expected {expected}"
    assert status == (1 if expected else 0), f"{tmp_path}, given {given}: exit status {status}"
