"""The hardening rules (hardening.py) on the deliverables and on broken copies.

Each deliverable keeps every rule. Each row breaks one rule on a copy of
each deliverable, patched through pefile's structures, and the rules must
name that fault and no other; a row that breaks nothing the rules forbid
must pass. Files that are no readable PE32 image must fail as unreadable.
The build's gate, run with the very command the build runs after each
link, must pass the deliverables and fail a broken copy naming its rules.

Inputs: CALVEX_DELIVERABLES (the built files, separated by ':') and
CALVEX_GATE (the gate's command, its words separated by '|', `<image>`
standing for the file).
"""

import os
import subprocess
from types import SimpleNamespace

import pefile
import pytest

import hardening
import pe_file

DELIVERABLES = os.environ["CALVEX_DELIVERABLES"].split(os.pathsep)
PREFERRED_BASES = {"calvex.dll": 0x10000000, "arithprobe.exe": 0x400000, "childgreeter.exe": 0x400000}
DLL = pefile.DLL_CHARACTERISTICS
SCN = pefile.SECTION_CHARACTERISTICS
DIRECTORY = pefile.DIRECTORY_ENTRY
IMPORT = DIRECTORY["IMAGE_DIRECTORY_ENTRY_IMPORT"]
IAT = DIRECTORY["IMAGE_DIRECTORY_ENTRY_IAT"]
BASERELOC = DIRECTORY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]
LOAD_CONFIG = DIRECTORY["IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG"]
NOWHERE = 0x7FFF0000  # an RVA past every section
LONG_NAME = b".text.long_name"


def read(path):
    return pe_file.open_image(path, hardening.PARSED)


def places(image):
    """Where rows aim: the first executable section, the first writable one
    that holds no import table, the relocation section, the first relocation."""
    tables = {hardening.section_at(image, image.OPTIONAL_HEADER.DATA_DIRECTORY[i].VirtualAddress)
              for i in (IMPORT, IAT)}
    sections = list(enumerate(image.sections))
    code = next(i for i, s in sections if hardening.is_executable(s))
    data = next(i for i, s in sections if s.Characteristics & SCN["IMAGE_SCN_MEM_WRITE"] and i not in tables)
    relocations = image.OPTIONAL_HEADER.DATA_DIRECTORY[BASERELOC]
    return SimpleNamespace(
        code=code, data=data,
        reloc=hardening.section_at(image, relocations.VirtualAddress),
        reloc_size=relocations.Size,
        first_entry=image.DIRECTORY_ENTRY_BASERELOC[0].entries[0],
        code_name=hardening.describe(image, code), data_name=hardening.describe(image, data))


def clear_dll(bits):
    def patch(image, at):
        image.OPTIONAL_HEADER.DllCharacteristics &= ~bits
    return patch


def set_section(which, bits):
    def patch(image, at):
        image.sections[getattr(at, which)].Characteristics |= bits
    return patch


def set_directory(index, field, value):
    def patch(image, at):
        setattr(image.OPTIONAL_HEADER.DATA_DIRECTORY[index], field, value(image, at))
    return patch


def code_rva(offset):
    """An RVA in the code section: `offset` names where, from the section's sizes."""
    return lambda image, at: image.sections[at.code].VirtualAddress + offset(image.sections[at.code])


def strip_relocations_flag(image, at):
    image.FILE_HEADER.Characteristics |= pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_RELOCS_STRIPPED"]


def relocation_of_type_10(image, at):
    # A 64-bit image's DIR64 entry: its type is the entry's top four bits.
    entry = at.first_entry
    entry.struct.Data = (10 << 12) | (entry.struct.Data & 0x0FFF)


def long_code_name(image, at):
    """The code section renamed `/4`: the 4th byte of a string table appended to the file."""
    image.FILE_HEADER.PointerToSymbolTable = len(image.__data__)
    image.FILE_HEADER.NumberOfSymbols = 0
    image.sections[at.code].Name = b"/4"
    image.sections[at.code].Characteristics |= SCN["IMAGE_SCN_MEM_WRITE"]
    return string_table(LONG_NAME)


def string_table(*names):
    body = b"".join(name + b"\0" for name in names)
    return (4 + len(body)).to_bytes(4, "little") + body


TWO_RULES = clear_dll(DLL["IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE"] | DLL["IMAGE_DLLCHARACTERISTICS_NX_COMPAT"])

# (what the row breaks, patch(image, places) [returning bytes to append], faults, formatted with places)
RULE_ROWS = [
    ("dynamic base", clear_dll(DLL["IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE"]), ["not dynamic base"]),
    ("relocations kept (flag)", strip_relocations_flag, ["relocations stripped"]),
    ("relocation entries of a 32-bit image", relocation_of_type_10,
     ["relocation table unreadable: an entry of type 10 at rva {first_entry.rva:#x}"]),
    ("relocation blocks within their directory", set_directory(BASERELOC, "Size", lambda i, at: at.reloc_size - 4),
     ["relocation table unreadable: its blocks fill {reloc_size:#x} bytes of a directory of {reloc_size_less_4:#x}"]),
    ("relocation directory filled by its blocks",
     set_directory(BASERELOC, "Size", lambda i, at: at.reloc_size + 8),
     ["relocation table unreadable: its blocks fill {reloc_size:#x} bytes of a directory of {reloc_size_and_8:#x}"]),
    ("no-execute", clear_dll(DLL["IMAGE_DLLCHARACTERISTICS_NX_COMPAT"]), ["not no-execute compatible"]),
    ("no SEH", clear_dll(DLL["IMAGE_DLLCHARACTERISTICS_NO_SEH"]), ['"no SEH" not declared']),
    ("no load configuration", set_directory(LOAD_CONFIG, "Size", lambda i, at: 0x48),
     ["has a load configuration (a safe-handler table)"]),
    ("code not writable", set_section("code", SCN["IMAGE_SCN_MEM_WRITE"]),
     ["{code_name} is writable and executable"]),
    ("data not executable", set_section("data", SCN["IMAGE_SCN_MEM_EXECUTE"]),
     ["{data_name} is writable and executable"]),
    ("data not code", set_section("data", SCN["IMAGE_SCN_CNT_CODE"]), ["{data_name} is writable and executable"]),
    ("writable not shared", set_section("data", SCN["IMAGE_SCN_MEM_SHARED"]), ["{data_name} is shared and writable"]),
    ("(nothing: shared, read-only)", set_section("reloc", SCN["IMAGE_SCN_MEM_SHARED"]), []),
    ("import directory outside code (its start)", set_directory(IMPORT, "VirtualAddress", code_rva(lambda s: 0)),
     ["import directory in executable {code_name}"]),
    ("import address table outside code (its start)", set_directory(IAT, "VirtualAddress", code_rva(lambda s: 0)),
     ["import address table in executable {code_name}"]),
    ("import address table outside code (its last byte)",
     set_directory(IAT, "VirtualAddress", code_rva(lambda s: s.Misc_VirtualSize - 1)),
     ["import address table in executable {code_name}"]),
    ("import address table outside code (its file bytes past its virtual size)",
     set_directory(IAT, "VirtualAddress", code_rva(lambda s: s.Misc_VirtualSize)),
     ["import address table in executable {code_name}"]),
    ("import directory in a section", set_directory(IMPORT, "VirtualAddress", lambda i, at: NOWHERE),
     ["import directory in no section"]),
    ("import directory in a section (not the headers)", set_directory(IMPORT, "VirtualAddress", lambda i, at: 0x40),
     ["import directory in no section"]),
    ("import address table in a section", set_directory(IAT, "VirtualAddress", lambda i, at: NOWHERE),
     ["import address table in no section"]),
    ("two rules", TWO_RULES, ["not dynamic base", "not no-execute compatible"]),
    ("code not writable, under a long name", long_code_name,
     ["section {code} (" + LONG_NAME.decode() + ") is writable and executable"]),
]


def broken_copy(path, patch, folder):
    """A copy of the file at `path` with `patch` applied, and the places it aimed at."""
    image = read(path)
    at = places(image)
    at.reloc_size_less_4, at.reloc_size_and_8 = at.reloc_size - 4, at.reloc_size + 8
    appendix = patch(image, at) or b""
    copy = folder / os.path.basename(path)
    copy.write_bytes(bytes(image.write()) + appendix)
    return str(copy), at


@pytest.mark.parametrize("path", DELIVERABLES, ids=os.path.basename)
def test_each_deliverable_keeps_every_rule(path):
    assert hardening.file_faults(path) == [], path
    base = read(path).OPTIONAL_HEADER.ImageBase
    assert base == PREFERRED_BASES[os.path.basename(path)], f"{path}: preferred base {base:#x}"


@pytest.mark.parametrize("path", DELIVERABLES, ids=os.path.basename)
@pytest.mark.parametrize("breaks, patch, faults", RULE_ROWS, ids=[row[0] for row in RULE_ROWS])
def test_each_rule_fails_alone_on_a_copy_that_breaks_it(path, breaks, patch, faults, tmp_path):
    copy, at = broken_copy(path, patch, tmp_path)
    expected = [fault.format(**vars(at)) for fault in faults]
    assert hardening.file_faults(copy) == expected, f"{copy}: {breaks} broken"


def cut_to(size):
    return lambda data, image: data[:size]


def with_header(edit):
    def patch(data, image):
        edit(image)
        return bytes(image.write())
    return patch


def named(name, appendix=b""):
    """The first section named `name`, with `appendix` (a string table) at the file's end."""
    def make(data, image):
        if appendix:
            image.FILE_HEADER.PointerToSymbolTable = len(data)
        image.sections[0].Name = name
        return bytes(image.write()) + appendix
    return make


# (what is wrong with the file, make(data, image) -> the file's bytes, what the fault says)
UNREADABLE_ROWS = [
    ("truncated", cut_to(2048), "SizeOfRawData is larger than file"),
    ("too short for a DOS header", cut_to(63), "not a PE file"),
    ("not PE", with_header(lambda image: setattr(image.DOS_HEADER, "e_magic", 0)), "not a PE file"),
    ("PE32+", with_header(lambda image: setattr(image.OPTIONAL_HEADER, "Magic", 0x20B)), "not PE32"),
    ("a section past the file's end", with_header(lambda image: setattr(image.sections[0], "SizeOfRawData", 0x10000)),
     "SizeOfRawData is larger than file"),
    ("relocation directory outside the file",
     with_header(lambda image: setattr(image.OPTIONAL_HEADER.DATA_DIRECTORY[BASERELOC], "VirtualAddress", NOWHERE)),
     "Invalid relocation information"),
    ("a long section name and no symbol table", named(b"/4"), "no symbol table to hold it"),
    ("a long section name past its string table", named(b"/40", string_table(LONG_NAME)),
     "outside the string table of 20 bytes"),
]


@pytest.mark.parametrize("what, make, says", UNREADABLE_ROWS, ids=[row[0] for row in UNREADABLE_ROWS])
def test_a_file_that_is_no_readable_image_fails(what, make, says, tmp_path):
    path = DELIVERABLES[0]
    copy = tmp_path / os.path.basename(path)
    copy.write_bytes(make(open(path, "rb").read(), read(path)))
    faults = hardening.file_faults(str(copy))
    assert len(faults) == 1 and faults[0].startswith("unreadable: ") and says in faults[0], f"{copy}: {what}: {faults}"


def test_a_missing_file_fails(tmp_path):
    assert hardening.file_faults(str(tmp_path / "none.dll")) == ["unreadable: No such file or directory"]


def run_gate(path):
    """The gate as the build runs it: its exit status and the lines it printed."""
    command = [word.replace("<image>", path) for word in os.environ["CALVEX_GATE"].split("|")]
    result = subprocess.run(command, capture_output=True, text=True, check=False)
    return result.returncode, (result.stdout + result.stderr).splitlines()


@pytest.mark.parametrize("path", DELIVERABLES, ids=os.path.basename)
def test_the_builds_gate_passes_the_deliverable_and_fails_a_broken_copy(path, tmp_path):
    assert run_gate(path) == (0, []), path
    copy, _ = broken_copy(path, TWO_RULES, tmp_path)
    status, lines = run_gate(copy)
    assert status != 0 and lines == [f"{copy}: not dynamic base", f"{copy}: not no-execute compatible"], lines
    (tmp_path / "cut").write_bytes(open(path, "rb").read()[:2048])
    status, lines = run_gate(str(tmp_path / "cut"))
    assert status != 0 and len(lines) == 1 and lines[0].startswith(f"{tmp_path / 'cut'}: unreadable: "), lines
