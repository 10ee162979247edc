"""The relocation proof: the relocation table names exactly the words the base moves.

The same objects linked twice at two bases (the second links are built by
freestanding_second_link into tests/fixtures/second_link) differ only
where an absolute address stands, and in the header's base. So the table
of the first link is exact when, outside the header's ImageBase (and its
CheckSum, where each link's field holds its own file's checksum), every
byte that differs between the links lies in a word the table names, and
at every such word the second link holds the first's plus the difference
of the bases. No word may be named twice or lie outside the sections'
file bytes.

    python3 -B checks/relocations.py FIRST SECOND

prints each fault and exits 1 if there is one.
"""

import sys

import pefile

import pe_file

HIGHLOW = pefile.RELOCATION_TYPE["IMAGE_REL_BASED_HIGHLOW"]
WORD = 4
BASERELOC = (pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"],)


def open_link(path):
    return pe_file.open_image(path, BASERELOC)


def sites(image):
    """The RVAs of the words the relocation table moves (its HIGHLOW entries)."""
    blocks = getattr(image, "DIRECTORY_ENTRY_BASERELOC", [])
    return [entry.rva for block in blocks for entry in block.entries if entry.type == HIGHLOW]


def file_offset(image, rva, size):
    """Where `size` bytes at `rva` lie in one section's file bytes, or None."""
    for section in image.sections:
        start = rva - section.VirtualAddress
        if 0 <= start and start + size <= section.SizeOfRawData:
            offset = section.PointerToRawData + start
            if offset + size <= len(image.__data__):
                return offset
    return None


def word(image, offset):
    return int.from_bytes(image.__data__[offset:offset + WORD], "little")


def field_bytes(structure, name):
    """The file offsets of one header field's bytes."""
    start = structure.get_field_absolute_offset(name)
    return range(start, start + WORD)  # both fields are 32-bit in a PE32 header


def header_bytes_explained(first, second):
    """The header bytes a change of base may change: ImageBase, and CheckSum where each holds its file's."""
    explained = set(field_bytes(first.OPTIONAL_HEADER, "ImageBase"))
    if all(link.OPTIONAL_HEADER.CheckSum == link.generate_checksum() for link in (first, second)):
        explained |= set(field_bytes(first.OPTIONAL_HEADER, "CheckSum"))
    return explained


def place(image, offset):
    """An offset as a reader would look for it: by RVA and section where a section holds it."""
    for section in image.sections:
        start = offset - section.PointerToRawData
        if 0 <= start < section.SizeOfRawData:
            return f"rva {section.VirtualAddress + start:#x} ({pe_file.section_name(image, section)})"
    return f"file offset {offset:#x}"


def site_faults(first, second, named, explained):
    """Each named word checked; the bytes it explains are added to `explained`."""
    faults = []
    delta = (second.OPTIONAL_HEADER.ImageBase - first.OPTIONAL_HEADER.ImageBase) & 0xFFFFFFFF
    seen = set()
    for site in named:
        if site in seen:
            faults.append(f"relocation at rva {site:#x} named twice")
            continue
        seen.add(site)
        offset = file_offset(first, site, WORD)
        if offset is None:
            faults.append(f"relocation at rva {site:#x} outside the sections' file bytes")
            continue
        explained.update(range(offset, offset + WORD))
        before, after = word(first, offset), word(second, offset)
        if after != (before + delta) & 0xFFFFFFFF:
            faults.append(f"relocation at rva {site:#x} names {before:#x}, which the base moves to {after:#x}, "
                          f"not by {delta:#x}: no address stands there")
    return faults


def unexplained_faults(first, second, explained):
    data, other = first.__data__, second.__data__
    return [f"the byte at {place(first, offset)} moves with the base, and no relocation names it"
            for offset in range(len(data)) if data[offset] != other[offset] and offset not in explained]


def relocation_faults(first, second, named):
    """The faults of the table `named` (RVAs) against two links; [] when it is exact."""
    if len(first.__data__) != len(second.__data__):
        return ["the two links differ in size"]
    faults = []
    if first.OPTIONAL_HEADER.ImageBase == second.OPTIONAL_HEADER.ImageBase:
        faults.append("the two links share their base")
    explained = header_bytes_explained(first, second)
    faults += site_faults(first, second, named, explained)
    return faults + unexplained_faults(first, second, explained)


def main(first_path, second_path):
    try:
        first, second = open_link(first_path), open_link(second_path)
    except pe_file.Fault as fault:
        print(fault, file=sys.stderr)
        return 1
    faults = relocation_faults(first, second, sites(first))
    for fault in faults:
        print(f"{first_path}: {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: relocations.py FIRST SECOND")
    sys.exit(main(*sys.argv[1:]))
