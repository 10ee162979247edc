"""Writes the copies of a program that the loader tests run under Windows.

    program_copies.py PROGRAM REBASED BASE LIBRARY

REBASED: the program rebased to BASE through its relocation table alone,
as a rebasing tool would (every word the table names moved by the
difference of the bases, and the header's base); if the table missed an
address, the copy run at BASE would use the old place and fail.
LIBRARY: the program marked as a library, which a loader relocates
wherever it maps it, for a test to compare the mapped image with the file.

A table the rebasing cannot follow in full is refused: an entry of a type
other than HIGHLOW (or padding), or a word outside its section's file
bytes, would leave an address unmoved in the copy.
"""

import sys

import pefile

import pe_file

HIGHLOW = pefile.RELOCATION_TYPE["IMAGE_REL_BASED_HIGHLOW"]
PADDING = pefile.RELOCATION_TYPE["IMAGE_REL_BASED_ABSOLUTE"]


def in_file_bytes(image, rva, size):
    """True when `size` bytes at `rva` lie in one section's file bytes, as mapped."""
    for section in image.sections:
        length = min(section.SizeOfRawData, section.Misc_VirtualSize)
        if section.VirtualAddress <= rva and rva - section.VirtualAddress + size <= length:
            return True
    return False


def relocation_sites(image, path):
    """The RVAs the relocation table moves; pe_file.Fault where it cannot be followed."""
    sites = []
    for block in getattr(image, "DIRECTORY_ENTRY_BASERELOC", []):
        for entry in block.entries:
            if entry.type == PADDING:
                continue
            if entry.type != HIGHLOW:
                raise pe_file.Fault(path, f"relocation at rva {entry.rva:#x} of type {entry.type}, not HIGHLOW")
            if not in_file_bytes(image, entry.rva, 4):
                raise pe_file.Fault(path, f"relocation at rva {entry.rva:#x} outside the sections' file bytes")
            sites.append(entry.rva)
    if not sites:
        raise pe_file.Fault(path, "no relocations to rebase by")
    return sites


def rebased(path, base):
    """The bytes of the program at `path` rebased to `base`."""
    image = pe_file.open_image(path)
    # Moved here rather than by pefile's relocate_image, which also adds the
    # difference to the import address table's entries: in a file not yet
    # bound they hold the RVAs of the imported names, not addresses.
    delta = base - image.OPTIONAL_HEADER.ImageBase
    for rva in relocation_sites(image, path):
        image.set_dword_at_rva(rva, (image.get_dword_at_rva(rva) + delta) & 0xFFFFFFFF)
    image.OPTIONAL_HEADER.ImageBase = base
    return image.write()


def marked_as_library(path):
    """The bytes of the program at `path` with the file header's DLL flag set."""
    image = pe_file.open_image(path)
    image.FILE_HEADER.Characteristics |= pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_DLL"]
    return image.write()


def write(path, data):
    with open(path, "wb") as file:
        file.write(data)


def main(argv):
    if len(argv) != 5:
        sys.exit(__doc__)
    program, rebased_path, base, library_path = argv[1:]
    try:
        write(rebased_path, rebased(program, int(base, 0)))
        write(library_path, marked_as_library(program))
    except pe_file.Fault as fault:
        sys.exit(f"program_copies: {fault}")


if __name__ == "__main__":
    main(sys.argv)
