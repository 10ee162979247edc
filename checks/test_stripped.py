"""The stripped check (stripped.py) on folders of copies of the
deliverables, each copy changed through pefile to break one rule: a
symbol table (either field of the file header alone), a debugging
section by a short name and by a long one read from the string table, a
long name that cannot be read, a file that is not an image. A clean file
after a faulty one still fails the folder, and a folder without programs
fails.

CALVEX_BIN_DIR: the folder of the built deliverables, which are stripped.
"""

import os
import re

import pytest

import stripped
from pe_file import open_image

BIN_DIR = os.environ.get("CALVEX_BIN_DIR", "")


def symbol_table(pointer, count):
    """Sets the file header's symbol table fields (pointer -1: the file's end)."""
    def change(image, data):
        image.FILE_HEADER.PointerToSymbolTable = len(data) if pointer < 0 else pointer
        image.FILE_HEADER.NumberOfSymbols = count
        return b""
    return change


def last_section_named(name):
    """Renames the last section (8 bytes at most, as the section table holds it)."""
    def change(image, data):
        image.sections[-1].Name = name.ljust(8, b"\0")
        return b""
    return change


def long_name(written, strings):
    """Renames the last section `written` (`/N`) and appends a symbol table
    of no entries whose string table holds `strings`, or none if None."""
    def change(image, data):
        image.sections[-1].Name = written.ljust(8, b"\0")
        if strings is None:
            return b""
        image.FILE_HEADER.PointerToSymbolTable = len(data)
        image.FILE_HEADER.NumberOfSymbols = 0
        return (4 + len(strings)).to_bytes(4, "little") + strings
    return change


def copy_of(source, change, path):
    """A copy of the deliverable `source` at `path`, with `change` made."""
    if change is None:
        data = open(os.path.join(BIN_DIR, source), "rb").read()
    else:
        image = open_image(os.path.join(BIN_DIR, source))
        appended = change(image, image.__data__)
        data = image.write() + appended
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


# The deliverables in the order the check reads a folder.
THREE = ["arithprobe.exe", "calvex.dll", "childgreeter.exe"]

# id, the files of the folder (its name there, the deliverable it copies,
# a change or None), the faults the check must report, whole lines
# (none: it passes).
CASES = [
    ("clean", [("bin/calvex.dll", "calvex.dll", None), ("bin/arithprobe.exe", "arithprobe.exe", None)], []),
    ("symbol_table", [("calvex.dll", "calvex.dll", symbol_table(-1, 3))],
     [r"calvex\.dll: a symbol table of 3 entries at offset \d+"]),
    ("symbol_table_pointer_alone", [("calvex.dll", "calvex.dll", symbol_table(-1, 0))],
     [r"calvex\.dll: a symbol table of 0 entries at offset \d+"]),
    ("symbol_table_count_alone", [("calvex.dll", "calvex.dll", symbol_table(0, 3))],
     [r"calvex\.dll: a symbol table of 3 entries at offset 0"]),
    ("debug_section", [("calvex.dll", "calvex.dll", last_section_named(b".debug_a"))],
     [r"calvex\.dll: debugging sections \.debug_a"]),
    ("zdebug_section", [("childgreeter.exe", "childgreeter.exe", last_section_named(b".zdebug"))],
     [r"childgreeter\.exe: debugging sections \.zdebug"]),
    ("long_debug_name", [("calvex.dll", "calvex.dll", long_name(b"/4", b".debug_info\0"))],
     [r"calvex\.dll: debugging sections \.debug_info and a symbol table of 0 entries at offset \d+"]),
    ("long_name_without_symbols", [("calvex.dll", "calvex.dll", long_name(b"/4", None))],
     [r"calvex\.dll: the long section name /4 but no symbol table to hold it"]),
    ("long_name_past_strings", [("calvex.dll", "calvex.dll", long_name(b"/16", b".debug_info\0"))],
     [r"calvex\.dll: the long section name /16 lies outside the string table of 16 bytes"
      r" and a symbol table of 0 entries at offset \d+"]),
    ("clean_after_faulty", [("calvex.dll", "calvex.dll", symbol_table(-1, 1)),
                            ("childgreeter.exe", "childgreeter.exe", None)],
     [r"calvex\.dll: a symbol table of 1 entries at offset \d+"]),
    ("faulty_in_another_letter_case", [("bin/CALVEX.DLL", "calvex.dll", symbol_table(-1, 2)),
                                       ("bin/Arithprobe.Exe", "arithprobe.exe", last_section_named(b".debug_b"))],
     [r"bin/Arithprobe\.Exe: debugging sections \.debug_b", r"bin/CALVEX\.DLL: a symbol table of 2 entries at offset \d+"]),
    *[(f"faulty_{where}_of_three", [(name, name, symbol_table(-1, 4) if name == bad else None) for name in THREE],
       [re.escape(bad) + r": a symbol table of 4 entries at offset \d+"])
      for where, bad in (("first", THREE[0]), ("middle", THREE[1]), ("last", THREE[2]))],
    ("not_an_image", [("calvex.dll", "calvex.dll", None), ("tools/notes.exe", None, None)],
     [r".*/tools/notes\.exe: not a PE file: .*"]),
    ("no_programs", [], [r".*: no program or library to check"]),
]


def folder_of(files, folder):
    for name, source, change in files:
        if source is None:
            (folder / name).parent.mkdir(parents=True, exist_ok=True)
            (folder / name).write_bytes(b"not a program\n")
        else:
            copy_of(source, change, folder / name)


@pytest.mark.parametrize("files, expected", [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_stripped(files, expected, tmp_path, capsys):
    folder_of(files, tmp_path)
    status = stripped.main(["stripped.py", str(tmp_path)])
    lines = capsys.readouterr().err.splitlines()
    faults = [line.strip() for line in lines if not line.startswith("shipped files not stripped")]
    assert len(faults) == len(expected) and all(
        re.fullmatch(pattern, fault) for pattern, fault in zip(expected, faults)), \
        f"{tmp_path}: faults {faults}, expected {expected}"
    assert status == (1 if expected else 0), f"{tmp_path}: exit status {status}"
