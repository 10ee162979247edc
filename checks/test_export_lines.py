"""The export-line check (export_lines.py) on two small libraries of two
exports, `Inside` and `Edge`, built for it (tests/fixtures): Edge's
`ret 8` ends exactly at its line's end in one and one byte later in the
other. The check passes the first, fails the second naming Edge and it
alone, fails naming the count when given more or fewer exports than the
library has, and names an export whose start lies in no code or whose
code reaches no `ret`.

CALVEX_EXPORT_LINES_DIR: the folder of lines_ends_at_line_end.dll and
lines_crosses_line.dll.
"""

import os
import re

import pytest

import export_lines
from pe_file import open_image

LIBRARIES = os.environ.get("CALVEX_EXPORT_LINES_DIR", "")


def edge_at_export_directory(image):
    """Points Edge at the export directory, data that no code section holds."""
    directory = image.OPTIONAL_HEADER.DATA_DIRECTORY[0].VirtualAddress
    for symbol in image.DIRECTORY_ENTRY_EXPORT.symbols:
        if symbol.name == b"Edge":
            symbol.address = directory


def edge_runs_to_section_end(image):
    """Fills Edge and all after it to its section's end with no-ops: no `ret`."""
    edge = next(s for s in image.DIRECTORY_ENTRY_EXPORT.symbols if s.name == b"Edge")
    section = image.get_section_by_rva(edge.address)
    end = section.VirtualAddress + min(section.Misc_VirtualSize, section.SizeOfRawData)
    image.set_bytes_at_rva(edge.address, b"\x90" * (end - edge.address))


# id, library, the count given, a change to a copy (None: the library
# itself), the faults the check must report, each a whole line after the
# file's name (none: it passes).
CASES = [
    ("ends_at_line_end", "ends_at_line_end", 2, None, []),
    ("crosses_line", "crosses_line", 2, None,
     [r"Edge: 8 bytes at 0x[0-9a-f]+, offset 57 in its 64-byte line, run into the next line"]),
    ("more_exports_than_expected", "ends_at_line_end", 1, None, [r"expected 1 exports, found 2"]),
    ("fewer_exports_than_expected", "ends_at_line_end", 3, None, [r"expected 3 exports, found 2"]),
    ("start_in_no_code", "ends_at_line_end", 2, edge_at_export_directory,
     [r"Edge: no code found at 0x[0-9a-f]+"]),
    ("no_ret", "ends_at_line_end", 2, edge_runs_to_section_end, [r"Edge: no ret after 0x[0-9a-f]+"]),
]


def library_under_test(name, change, folder):
    """The library, or a copy of it with `change` made through pefile."""
    path = os.path.join(LIBRARIES, f"lines_{name}.dll")
    if change is None:
        return path
    image = open_image(path)
    change(image)
    copy = str(folder / f"lines_{name}.dll")
    image.write(copy)
    return copy


def reported_faults(path, error_text):
    """Each fault line of the check, without the file's name."""
    prefix = f"{path}: "
    lines = error_text.splitlines()
    assert all(line.startswith(prefix) for line in lines), f"{path}: a fault line names no file: {error_text}"
    return [line[len(prefix):] for line in lines]


@pytest.mark.parametrize("library, count, change, expected",
                         [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_export_lines(library, count, change, expected, tmp_path, capsys):
    path = library_under_test(library, change, tmp_path)
    status = export_lines.main(["export_lines.py", path, str(count)])
    faults = reported_faults(path, capsys.readouterr().err)
    assert len(faults) == len(expected) and all(
        re.fullmatch(pattern, fault) for pattern, fault in zip(expected, faults)), \
        f"{path}, {count} exports: faults {faults}, expected {expected}"
    assert status == (1 if expected else 0), f"{path}, {count} exports: exit status {status}"
