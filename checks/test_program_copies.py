"""The program copies the loader tests run (program_copies.py), against the
programs they are made from (PROGRAMS: paths, separated by ':').

A rebased copy must differ from its program exactly at the words the
relocation table names, each moved by the difference of the bases, and in
the header's base: a word left unmoved or a byte changed elsewhere would
make the loader tests prove nothing. The library copy differs in the DLL
flag alone. A table the rebasing cannot follow is refused, naming why.
"""

import os

import pefile
import pytest

import pe_file
import program_copies

PROGRAMS = os.environ.get("PROGRAMS", "").split(os.pathsep)
OTHER_BASE = 0x01000000


def read_le32(data, offset):
    return int.from_bytes(data[offset:offset + 4], "little")


def differing_offsets(first, second):
    assert len(first) == len(second), "the copy differs in length"
    return {k for k, (a, b) in enumerate(zip(first, second)) if a != b}


def rebased_copy_faults(path):
    """How the rebased copy of `path` differs from what it must be."""
    image = pe_file.open_image(path)
    original = image.__data__[:]
    sites = program_copies.relocation_sites(image, path)
    copy = program_copies.rebased(path, OTHER_BASE)
    delta = OTHER_BASE - image.OPTIONAL_HEADER.ImageBase
    faults = []
    explained = set()
    for rva in sites:
        offset = image.get_offset_from_rva(rva)
        explained |= set(range(offset, offset + 4))
        if read_le32(copy, offset) != (read_le32(original, offset) + delta) & 0xFFFFFFFF:
            faults.append(f"{path}: the word at rva {rva:#x} did not move by {delta:#x}")
    base_at = image.OPTIONAL_HEADER.get_field_absolute_offset("ImageBase")
    explained |= set(range(base_at, base_at + 4))
    if read_le32(copy, base_at) != OTHER_BASE:
        faults.append(f"{path}: the copy's base is {read_le32(copy, base_at):#x}, not {OTHER_BASE:#x}")
    for offset in sorted(differing_offsets(original, copy) - explained):
        faults.append(f"{path}: the byte at file offset {offset:#x} changed, and no relocation names it")
    return faults


def library_copy_faults(path):
    """How the library copy of `path` differs from what it must be."""
    image = pe_file.open_image(path)
    copy = program_copies.marked_as_library(path)
    flags_at = image.FILE_HEADER.get_field_absolute_offset("Characteristics")
    expected = bytearray(image.__data__[:])
    flags = image.FILE_HEADER.Characteristics | pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_DLL"]
    expected[flags_at:flags_at + 2] = flags.to_bytes(2, "little")
    return [f"{path}: the byte at file offset {k:#x} is not the program's with the DLL flag set"
            for k in sorted(differing_offsets(expected, copy))]


@pytest.mark.parametrize("path", PROGRAMS, ids=os.path.basename)
def test_the_copies_differ_only_where_they_must(path):
    assert rebased_copy_faults(path) == []
    assert library_copy_faults(path) == []


def first_relocation_entry(image):
    return next(e for block in image.DIRECTORY_ENTRY_BASERELOC for e in block.entries if e.type != 0)


def entry_of_type_10(image):
    """A 64-bit image's DIR64 entry among the HIGHLOW ones."""
    entry = first_relocation_entry(image)
    entry.struct.Data = (10 << 12) | (entry.struct.Data & 0x0FFF)


def block_in_the_table_itself(image):
    """The first block's page moved to the relocations' own section, whose
    file bytes end before most of the block's offsets."""
    table = image.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    block = image.DIRECTORY_ENTRY_BASERELOC[0]
    block.struct.VirtualAddress = image.get_section_by_rva(table.VirtualAddress).VirtualAddress
    block.entries[-1].struct.Data = (3 << 12) | 0xFFC


REFUSALS = [
    ("known types", entry_of_type_10, "of type 10, not HIGHLOW"),
    ("words in file bytes", block_in_the_table_itself, "outside the sections' file bytes"),
]


@pytest.mark.parametrize("path", PROGRAMS, ids=os.path.basename)
@pytest.mark.parametrize("rule,breaks,fault", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_a_table_it_cannot_follow_is_refused(path, rule, breaks, fault, tmp_path):
    image = pe_file.open_image(path)
    breaks(image)
    broken = tmp_path / os.path.basename(path)
    broken.write_bytes(image.write())
    with pytest.raises(pe_file.Fault) as refusal:
        program_copies.rebased(str(broken), OTHER_BASE)
    assert fault in str(refusal.value), f"{broken}: {rule} broken, and the refusal said: {refusal.value}"
