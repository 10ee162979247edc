"""The deliverables' headers (deliverable_headers.py), on the built files in
BIN_DIR: each keeps every rule, and each rule broken alone on a copy
(patched with pefile) gives that rule's fault and no other. A row with no
fault breaks nothing the rules forbid.
"""

import os

import pefile
import pytest

import deliverable_headers
import pe_file

BIN_DIR = os.environ.get("BIN_DIR", "")


def path_of(name):
    return os.path.join(BIN_DIR, name)


@pytest.mark.parametrize("name", deliverable_headers.DELIVERABLES)
def test_each_keeps_its_headers(name):
    assert deliverable_headers.faults(path_of(name), name) == []


def export_table(image, table, index, value):
    """Sets entry `index` of an export table: functions, names (4 bytes) or ordinals (2)."""
    exports = image.DIRECTORY_ENTRY_EXPORT.struct
    rva = getattr(exports, table)
    if table == "AddressOfNameOrdinals":
        image.set_word_at_rva(rva + 2 * index, value)
    else:
        image.set_dword_at_rva(rva + 4 * index, value)


def swap_export_names(image, first, second):
    """Two names swapped, their ordinals left: each names the other's function."""
    names = image.DIRECTORY_ENTRY_EXPORT.struct.AddressOfNames
    a, b = (image.get_dword_at_rva(names + 4 * k) for k in (first, second))
    export_table(image, "AddressOfNames", first, b)
    export_table(image, "AddressOfNames", second, a)


def swap_first_two_imports(image, tables=("OriginalFirstThunk", "FirstThunk")):
    """The first library's first two entries swapped in its lookup and
    address tables, as raw edits: pefile writes the entries it parsed back
    over edits made to this image's bytes."""
    descriptor = image.DIRECTORY_ENTRY_IMPORT[0].struct
    edits = []
    for table in tables:
        rva = getattr(descriptor, table)
        first, second = image.get_data(rva, 4), image.get_data(rva + 4, 4)
        edits += [(rva, second), (rva + 4, first)]
    return edits


def rename_import(image, old, new):
    for descriptor in image.DIRECTORY_ENTRY_IMPORT:
        for function in descriptor.imports:
            if function.name == old:
                image.set_bytes_at_offset(function.name_offset, new)


def rename_library(image, old, new):
    """The import of library `old` named `new` (as a raw edit, same length)."""
    return [(d.struct.Name, new) for d in image.DIRECTORY_ENTRY_IMPORT if d.dll == old]


def set_field(structure, field, value):
    return lambda image: setattr(structure(image), field, value)


def file_header(image):
    return image.FILE_HEADER


def optional_header(image):
    return image.OPTIONAL_HEADER


def exports(image):
    return image.DIRECTORY_ENTRY_EXPORT.struct


def debug_directory(image):
    return image.OPTIONAL_HEADER.DATA_DIRECTORY[deliverable_headers.DEBUG]


def debug_entry(image):
    return image.DIRECTORY_ENTRY_DEBUG[0].struct


def symbol_file_named(name):
    """The CodeView record's file name overwritten with `name` (no longer)."""
    return lambda i: [(debug_entry(i).AddressOfRawData + 24, name + b"\0")]


# (deliverable, what is broken, the patch, the fault it must give or None).
# A patch changes pefile's structures, or gives raw edits [(rva, bytes)].
CASES = [
    ("calvex.dll", "machine", set_field(file_header, "Machine", 0x1C0), "machine 0x1c0, not i386"),
    ("calvex.dll", "kind (library)", lambda i: setattr(i.FILE_HEADER, "Characteristics",
                                                      i.FILE_HEADER.Characteristics & ~0x2000), "not a library"),
    ("childgreeter.exe", "kind (program)", lambda i: setattr(i.FILE_HEADER, "Characteristics",
                                                            i.FILE_HEADER.Characteristics | 0x2000),
     "a library, not a program"),
    ("childgreeter.exe", "subsystem", set_field(optional_header, "Subsystem", deliverable_headers.CONSOLE),
     "subsystem 3, not 2"),
    ("arithprobe.exe", "subsystem", set_field(optional_header, "Subsystem", deliverable_headers.GUI),
     "subsystem 2, not 3"),
    ("calvex.dll", "time stamp", set_field(file_header, "TimeDateStamp", 1), "time stamp 0x1, not 0"),
    ("childgreeter.exe", "time stamp", set_field(file_header, "TimeDateStamp", 1), "time stamp 0x1, not 0"),
    ("arithprobe.exe", "time stamp", set_field(file_header, "TimeDateStamp", 1), "time stamp 0x1, not 0"),
    ("calvex.dll", "preferred base", set_field(optional_header, "ImageBase", 0x10010000),
     "preferred base 0x10010000, not 0x10000000"),
    ("arithprobe.exe", "preferred base", set_field(optional_header, "ImageBase", 0x410000),
     "preferred base 0x410000, not 0x400000"),
    ("calvex.dll", "a debug directory", set_field(debug_directory, "Size", 0),
     "a debug directory of 0 bytes and 0 entries, not one entry"),
    ("childgreeter.exe", "one debug entry", set_field(debug_directory, "Size", 56),
     "a debug directory of 56 bytes"),
    ("arithprobe.exe", "a CodeView entry", set_field(debug_entry, "Type", 1),
     "the debug directory's entry is of type 1, not a CodeView record"),
    ("calvex.dll", "an RSDS record", lambda i: [(debug_entry(i).AddressOfRawData, b"NB10")],
     "holds no RSDS record"),
    ("childgreeter.exe", "the symbol file's name", symbol_file_named(b"calvex.dll.debug"),
     "the CodeView record names 'calvex.dll.debug', not childgreeter.exe.debug"),
    ("arithprobe.exe", "no folder in the name", symbol_file_named(b"b/arithprobe.exe"),
     "the CodeView record names 'b/arithprobe.exe', not arithprobe.exe.debug"),
    ("calvex.dll", "import order", swap_first_two_imports, "imports [('KERNEL32.dll', ['GetProcAddress'"),
    ("childgreeter.exe", "import order", swap_first_two_imports, "imports [('KERNEL32.dll', ['GetProcAddress'"),
    ("arithprobe.exe", "(nothing: the probe's import order is free)", swap_first_two_imports, None),
    ("arithprobe.exe", "import names", lambda i: rename_import(i, b"WriteFile", b"WriteFilf"),
     "'WriteFilf'"),
    # The loader finds a library whatever its letter case, a function only in its own.
    ("arithprobe.exe", "(nothing: the library's name in another letter case)",
     lambda i: rename_library(i, b"calvex.dll", b"CALVEX.DLL"), None),
    ("arithprobe.exe", "import names (letter case)", lambda i: rename_import(i, b"WriteFile", b"writeFile"),
     "'writeFile'"),
    ("arithprobe.exe", "import names (the last of them)", lambda i: rename_import(i, b"MathMul", b"MathMux"),
     "'MathMux'"),
    ("childgreeter.exe", "address table as the lookup table",
     lambda i: swap_first_two_imports(i, ("FirstThunk",)),
     "the address table of KERNEL32.dll differs from its lookup table"),
    ("calvex.dll", "export directory name", lambda i: [(exports(i).Name + 5, b"y")],
     "records b'calvey.dll', not calvex.dll"),
    ("calvex.dll", "ordinal base", set_field(exports, "Base", 2), "export Base 2, not 1"),
    ("calvex.dll", "export time stamp", set_field(exports, "TimeDateStamp", 1), "export TimeDateStamp 1, not 0"),
    ("calvex.dll", "export version", set_field(exports, "MajorVersion", 1), "export MajorVersion 1, not 0"),
    ("calvex.dll", "export version (minor)", set_field(exports, "MinorVersion", 1), "export MinorVersion 1, not 0"),
    ("calvex.dll", "five functions", set_field(exports, "NumberOfFunctions", 6), "export NumberOfFunctions 6, not 5"),
    ("calvex.dll", "five names", set_field(exports, "NumberOfNames", 4), "export NumberOfNames 4, not 5"),
    ("calvex.dll", "names in order", lambda i: swap_export_names(i, 1, 2), "(names stand sorted, for the lookup)"),
    ("calvex.dll", "name i at ordinal i + 1", lambda i: export_table(i, "AddressOfNameOrdinals", 3, 4),
     "export name 3 is not ordinal 4"),
    ("calvex.dll", "every function has an address", lambda i: export_table(i, "AddressOfFunctions", 4, 0),
     "export ordinal 5 has no address"),
    ("calvex.dll", "no function forwarded", lambda i: export_table(i, "AddressOfFunctions", 0, exports(i).Name),
     "export ordinal 1 is forwarded"),
]


@pytest.mark.parametrize("name,breaks,patch,fault", CASES, ids=[f"{c[0]}: {c[1]}" for c in CASES])
def test_each_rule_fails_alone_on_a_copy_that_breaks_it(name, breaks, patch, fault, tmp_path):
    image = pe_file.open_image(path_of(name))
    raw_edits = patch(image) or []
    patched = pefile.PE(data=image.write(), fast_load=True)
    for rva, data in raw_edits:
        patched.set_bytes_at_rva(rva, data)
    copy = tmp_path / name
    copy.write_bytes(patched.write())
    found = deliverable_headers.faults(str(copy), name)
    if fault is None:
        assert found == [], f"{copy}: {breaks} changed, which no rule forbids"
    else:
        assert found and all(fault in line for line in found), f"{copy}: {breaks} broken, expected only: {fault}"
