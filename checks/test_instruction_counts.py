"""The instruction-count check (instruction_counts.py) on calvex.dll and on
copies of it, each changed through pefile's export table to break one
rule: an export whose routine is longer than its limit, one whose start
lies in no code, a name that is not calvex's (and so one of its names
missing).

CALVEX_DLL: the built calvex.dll.
"""

import os
import re

import pytest

import instruction_counts
from pe_file import open_image

DLL = os.environ.get("CALVEX_DLL", "")


def symbol(image, name):
    return next(s for s in image.DIRECTORY_ENTRY_EXPORT.symbols if s.name == name)


def is_initialized_runs_math_div(image):
    """IsInitialized starts at MathDiv's code: 9 instructions where 2 are allowed."""
    symbol(image, b"IsInitialized").address = symbol(image, b"MathDiv").address


def math_mul_at_export_directory(image):
    """MathMul starts at the export directory, data that no code section holds."""
    symbol(image, b"MathMul").address = image.OPTIONAL_HEADER.DATA_DIRECTORY[0].VirtualAddress


def math_add_renamed(image):
    """MathAdd's name, in place, becomes MathAdX."""
    symbol(image, b"MathAdd").name = b"MathAdX"


# id, a change to a copy (None: the library itself), the faults the check
# must report, each a whole line after the file's name (none: it passes).
CASES = [
    ("calvex_dll", None, []),
    ("count_over_limit", is_initialized_runs_math_div, [r"IsInitialized: \d+ instructions, at most 2"]),
    ("start_in_no_code", math_mul_at_export_directory, [r"MathMul: no code found at 0x[0-9a-f]+"]),
    ("name_not_calvex", math_add_renamed, [r"MathAdX: not an export of calvex\.dll", r"MathAdd: not exported"]),
]


def library_under_test(change, folder):
    """calvex.dll, or a copy of it with `change` made through pefile."""
    if change is None:
        return DLL
    image = open_image(DLL)
    change(image)
    copy = str(folder / "calvex.dll")
    image.write(copy)
    return copy


@pytest.mark.parametrize("change, expected", [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_instruction_counts(change, expected, tmp_path, capsys):
    path = library_under_test(change, tmp_path)
    status = instruction_counts.main(["instruction_counts.py", path])
    lines = capsys.readouterr().err.splitlines()
    faults = [line.removeprefix(f"{path}: ") for line in lines]
    assert len(faults) == len(expected) and all(
        re.fullmatch(pattern, fault) for pattern, fault in zip(expected, faults)), \
        f"{path}: faults {lines}, expected {expected}"
    assert status == (1 if expected else 0), f"{path}: exit status {status}"
