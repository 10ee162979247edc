"""The hardening rules of every freestanding image, and the build's gate.

The build runs this file on each freestanding image right after its link
(cmake/Freestanding.cmake, hardening_gate_command), so that dropping a
link flag or adding a wrong section fails the build:

    python3 -B checks/hardening.py FILE...

prints `FILE: rule broken` for each rule a file breaks (or `FILE: unreadable:
why` for a file that is no readable PE32 image) and exits 1 if any did.

The rules, as the loader and binary analysers read them:
- relocatable at load: dynamic base, relocations not stripped, and a
  relocation table that is readable (its blocks fill its directory
  exactly) and holds only the entries of a 32-bit image (HIGHLOW, and
  ABSOLUTE as padding). An image with no absolute address in it has
  nothing to relocate and may have no table (the test fixtures' smallest
  library); that a table names every address that moves, and so is there
  wherever one does, is the relocation proof's part (relocations.py);
- no-execute compatible;
- "no SEH" declared and no load configuration, which is where a 32-bit
  image keeps its safe-handler table;
- no section both writable and executable, none both shared and writable;
- the import directory and the import address table, where present, each
  in a section, and that section not executable.

A section spans max(VirtualSize, SizeOfRawData) from its address: the
loader maps its raw data even where VirtualSize says less, so a table
there lies in that section's pages.
"""

import sys

import pefile

import pe_file

DLL = pefile.DLL_CHARACTERISTICS
SCN = pefile.SECTION_CHARACTERISTICS
DIRECTORY = pefile.DIRECTORY_ENTRY
RELOCATION_TYPE = pefile.RELOCATION_TYPE

EXECUTABLE = SCN["IMAGE_SCN_MEM_EXECUTE"] | SCN["IMAGE_SCN_CNT_CODE"]
WRITABLE = SCN["IMAGE_SCN_MEM_WRITE"]
SHARED = SCN["IMAGE_SCN_MEM_SHARED"]
# The relocation entries a 32-bit image may hold.
KNOWN_RELOCATIONS = (RELOCATION_TYPE["IMAGE_REL_BASED_ABSOLUTE"], RELOCATION_TYPE["IMAGE_REL_BASED_HIGHLOW"])
# The tables that must lie outside executable sections.
IMPORT_TABLES = (
    ("import directory", DIRECTORY["IMAGE_DIRECTORY_ENTRY_IMPORT"]),
    ("import address table", DIRECTORY["IMAGE_DIRECTORY_ENTRY_IAT"]),
)
# What the gate parses: the headers and the relocation table.
PARSED = (DIRECTORY["IMAGE_DIRECTORY_ENTRY_BASERELOC"],)


def directory(image, index):
    return image.OPTIONAL_HEADER.DATA_DIRECTORY[index]


def is_executable(section):
    return bool(section.Characteristics & EXECUTABLE)


def describe(image, index):
    section = image.sections[index]
    return f"section {index} ({pe_file.section_name(image, section)})"


def section_at(image, rva):
    """The index of the section whose extent holds `rva`, or None."""
    for index, section in enumerate(image.sections):
        extent = max(section.Misc_VirtualSize, section.SizeOfRawData)
        if section.VirtualAddress <= rva < section.VirtualAddress + extent:
            return index
    return None


def relocation_faults(image):
    """Relocatable at load: the flags, and the table kept, whole and 32-bit."""
    faults = []
    if not image.OPTIONAL_HEADER.DllCharacteristics & DLL["IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE"]:
        faults.append("not dynamic base")
    if image.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_RELOCS_STRIPPED"]:
        faults.append("relocations stripped")
    blocks = getattr(image, "DIRECTORY_ENTRY_BASERELOC", [])
    filled = sum(block.struct.SizeOfBlock for block in blocks)
    size = directory(image, DIRECTORY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]).Size
    if filled != size:
        faults.append(f"relocation table unreadable: its blocks fill {filled:#x} bytes of a directory of {size:#x}")
    for block in blocks:
        for entry in block.entries:
            if entry.type not in KNOWN_RELOCATIONS:
                faults.append(f"relocation table unreadable: an entry of type {entry.type} at rva {entry.rva:#x}")
    return faults


def seh_faults(image):
    faults = []
    if not image.OPTIONAL_HEADER.DllCharacteristics & DLL["IMAGE_DLLCHARACTERISTICS_NX_COMPAT"]:
        faults.append("not no-execute compatible")
    if not image.OPTIONAL_HEADER.DllCharacteristics & DLL["IMAGE_DLLCHARACTERISTICS_NO_SEH"]:
        faults.append('"no SEH" not declared')
    if directory(image, DIRECTORY["IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG"]).Size != 0:
        faults.append("has a load configuration (a safe-handler table)")
    return faults


def section_faults(image):
    faults = []
    for index, section in enumerate(image.sections):
        writable = section.Characteristics & WRITABLE
        if writable and is_executable(section):
            faults.append(f"{describe(image, index)} is writable and executable")
        if writable and section.Characteristics & SHARED:
            faults.append(f"{describe(image, index)} is shared and writable")
    return faults


def import_table_faults(image):
    faults = []
    for name, index in IMPORT_TABLES:
        table = directory(image, index)
        if table.VirtualAddress == 0 and table.Size == 0:
            continue  # absent: an image that imports nothing
        where = section_at(image, table.VirtualAddress)
        if where is None:
            faults.append(f"{name} in no section")
        elif is_executable(image.sections[where]):
            faults.append(f"{name} in executable {describe(image, where)}")
    return faults


def hardening_faults(image):
    """Every hardening rule the image breaks, one line each; [] when it keeps them all."""
    return relocation_faults(image) + seh_faults(image) + section_faults(image) + import_table_faults(image)


def file_faults(path):
    """The rules the file at `path` breaks; an unreadable file breaks the first of them."""
    try:
        image = pe_file.open_image(path, PARSED)
        for section in image.sections:
            pe_file.section_name(image, section, path)
    except pe_file.Fault as fault:
        return [f"unreadable: {fault.why}"]
    return hardening_faults(image)


def main(paths):
    broken = False
    for path in paths:
        for fault in file_faults(path):
            print(f"{path}: {fault}", file=sys.stderr)
            broken = True
    return 1 if broken else 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: hardening.py FILE...")
    sys.exit(main(sys.argv[1:]))
