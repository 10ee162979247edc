"""The relocation proof (relocations.py) on the deliverables and their second links.

Each deliverable's table is exact against its second link at another
base. The proof must fail on each relocation left out, on the table left
out whole, on an entry where no address stands, and on each of its
demands broken alone, naming the place broken.

Inputs: CALVEX_DELIVERABLES (the built files, separated by ':') and
CALVEX_SECOND_LINKS (the folder of their second links, same file names).
"""

import os
from types import SimpleNamespace

import pytest

import pe_file
import relocations

DELIVERABLES = os.environ["CALVEX_DELIVERABLES"].split(os.pathsep)
SECOND_LINKS = os.environ["CALVEX_SECOND_LINKS"]
EXECUTABLE = 0x20000000 | 0x00000020  # IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_CNT_CODE
MASK = 0xFFFFFFFF


def links(path):
    first = relocations.open_link(path)
    second = relocations.open_link(os.path.join(SECOND_LINKS, os.path.basename(path)))
    return SimpleNamespace(first=first, second=second, sites=relocations.sites(first), name=path)


def faults(l):
    return relocations.relocation_faults(l.first, l.second, l.sites)


def delta(l):
    return (l.second.OPTIONAL_HEADER.ImageBase - l.first.OPTIONAL_HEADER.ImageBase) & MASK


def unnamed(offset_text):
    return f"the byte at {offset_text} moves with the base, and no relocation names it"


@pytest.mark.parametrize("path", DELIVERABLES, ids=os.path.basename)
def test_the_table_names_exactly_the_words_the_base_moves(path):
    l = links(path)
    assert delta(l) != 0, path
    assert l.sites, f"{path}: no relocations"
    assert relocations.sites(l.second) == l.sites, f"{path}: the two links relocate different words"
    assert faults(l) == [], path


@pytest.mark.parametrize("path", DELIVERABLES, ids=os.path.basename)
def test_the_proof_fails_on_each_relocation_left_out(path):
    l = links(path)
    for site in list(l.sites):
        l.sites = [s for s in relocations.sites(l.first) if s != site]
        found = faults(l)
        named = {f"rva {site + k:#x} (" for k in range(4)}
        assert found and all(any(n in f for n in named) and "no relocation names it" in f for f in found), \
            f"{path}: relocation at rva {site:#x} left out: {found}"


@pytest.mark.parametrize("path", DELIVERABLES, ids=os.path.basename)
def test_the_proof_fails_on_the_table_left_out(path):
    l = links(path)
    l.sites = []
    found = faults(l)
    assert found and all("no relocation names it" in f for f in found), f"{path}: {found}"


def free_code_word(l):
    """A word of code that no relocation names and the two links agree on."""
    taken = {s + k for s in l.sites for k in range(4)}
    for section in l.first.sections:
        if not section.Characteristics & EXECUTABLE:
            continue
        for start in range(0, min(section.SizeOfRawData, section.Misc_VirtualSize) - 3, 4):
            rva, at = section.VirtualAddress + start, section.PointerToRawData + start
            if not taken & set(range(rva, rva + 4)) and \
                    l.first.__data__[at:at + 4] == l.second.__data__[at:at + 4]:
                return rva
    raise AssertionError(f"{l.name}: no word of code outside the relocations")


@pytest.mark.parametrize("path", DELIVERABLES, ids=os.path.basename)
def test_the_proof_fails_on_an_entry_where_no_address_stands(path):
    l = links(path)
    extra = free_code_word(l)
    l.sites.append(extra)
    found = faults(l)
    assert len(found) == 1 and found[0].startswith(f"relocation at rva {extra:#x} names ") \
        and found[0].endswith("no address stands there"), f"{path}: relocation added at rva {extra:#x}: {found}"


# Each demand broken alone: the row changes one link, or the table, and
# gives the one fault the proof must report.
def reread(l, which, edit, keep_checksum=True):
    """One link patched; a checksum that was right stays right, as a linker writes it."""
    image = getattr(l, which)
    own = image.OPTIONAL_HEADER.CheckSum == image.generate_checksum()
    edit(image)
    image = pe_file.reparsed(image, l.name, relocations.BASERELOC)
    if own and keep_checksum:
        image.OPTIONAL_HEADER.CheckSum = image.generate_checksum()
        image = pe_file.reparsed(image, l.name, relocations.BASERELOC)
    setattr(l, which, image)


def section_name_at(image, rva):
    for section in image.sections:
        if 0 <= rva - section.VirtualAddress < section.SizeOfRawData:
            return pe_file.section_name(image, section)
    raise AssertionError(f"rva {rva:#x} in no section's file bytes")


def byte_beside_a_site(side):
    def make(l):
        taken = {s + k for s in l.sites for k in range(4)}
        rva = next(s + side for s in l.sites
                   if s + side not in taken and relocations.file_offset(l.first, s + side, 1) is not None)
        offset = relocations.file_offset(l.first, rva, 1)
        reread(l, "second", lambda image: image.set_bytes_at_offset(offset, bytes([(image.__data__[offset] + 1) & 0xFF])))
        return [unnamed(f"rva {rva:#x} ({section_name_at(l.first, rva)})")]
    return make


def header_field_moved(which, structure, field):
    def make(l):
        offset = getattr(l.first, structure).get_field_absolute_offset(field)
        reread(l, which, lambda image: setattr(getattr(image, structure), field, getattr(getattr(image, structure), field) + 1),
               keep_checksum=field != "CheckSum")
        moved = [at for at in range(offset, offset + 4) if l.first.__data__[at] != l.second.__data__[at]]
        return [unnamed(f"file offset {at:#x}") for at in moved]
    return make


def site_moved_by(move):
    def make(l):
        site = l.sites[0]
        offset = relocations.file_offset(l.first, site, 4)
        before, after = relocations.word(l.first, offset), (relocations.word(l.first, offset) + move(l)) & MASK
        reread(l, "second", lambda image: image.set_dword_at_offset(offset, after))
        return [f"relocation at rva {site:#x} names {before:#x}, which the base moves to {after:#x}, "
                f"not by {delta(l):#x}: no address stands there"]
    return make


def named_twice(l):
    l.sites.append(l.sites[0])
    return [f"relocation at rva {l.sites[0]:#x} named twice"]


def site_running_past_its_section(before):
    def make(l):
        section = next(s for s in l.first.sections if 0 <= l.sites[0] - s.VirtualAddress < s.SizeOfRawData)
        site = section.VirtualAddress + section.SizeOfRawData - before
        l.sites.append(site)
        return [f"relocation at rva {site:#x} outside the sections' file bytes"]
    return make


def same_base(l):
    l.second = l.first
    return ["the two links share their base"]


def longer_second_link(l):
    l.second = pe_file.parse(bytes(l.second.__data__) + bytes(0x200), l.name, relocations.BASERELOC)
    return ["the two links differ in size"]


DEMAND_ROWS = [
    ("no section byte differs beside a site (just before)", byte_beside_a_site(-1)),
    ("no section byte differs beside a site (just after)", byte_beside_a_site(4)),
    ("no header byte differs but the base", header_field_moved("second", "FILE_HEADER", "TimeDateStamp")),
    ("the second link's checksum field holds its checksum", header_field_moved("second", "OPTIONAL_HEADER", "CheckSum")),
    ("the first link's checksum field holds its checksum", header_field_moved("first", "OPTIONAL_HEADER", "CheckSum")),
    ("a site moves by the difference of the bases (not one more)", site_moved_by(lambda l: delta(l) + 1)),
    ("a site moves by the difference of the bases (not 0x10000 more)", site_moved_by(lambda l: delta(l) + 0x10000)),
    ("a site moves by the difference of the bases (not at all)", site_moved_by(lambda l: 0)),
    ("no site is listed twice", named_twice),
    ("a site lies in file bytes (starting 1 byte before its section's end)", site_running_past_its_section(1)),
    ("a site lies in file bytes (starting 2 bytes before its section's end)", site_running_past_its_section(2)),
    ("a site lies in file bytes (starting 3 bytes before its section's end)", site_running_past_its_section(3)),
    ("the second link lies at another base", same_base),
    ("the links are the same size", longer_second_link),
]


@pytest.mark.parametrize("path", DELIVERABLES, ids=os.path.basename)
@pytest.mark.parametrize("breaks, make", DEMAND_ROWS, ids=[row[0] for row in DEMAND_ROWS])
def test_the_proof_fails_on_each_of_its_demands_broken_alone(path, breaks, make):
    l = links(path)
    expected = make(l)
    assert expected, f"{path}: {breaks}: the row broke nothing"
    assert faults(l) == expected, f"{path}: {breaks} broken"
