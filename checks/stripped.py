"""stripped.py FOLDER: every program and library below FOLDER (an install
tree's bin/, a package's files) is stripped.

A stripped image names no section of debugging information (DWARF's
`.debug_*`, compressed `.zdebug_*`) and its file header points at no
symbol table. Section names longer than eight bytes are written `/N`,
N being an offset into the string table that follows the symbol table:
they are read from there, and one that cannot be read is a fault of its
own. Every file is checked and every fault reported; exit status 0 when
all are stripped.
"""

import os
import sys

from pe_file import Fault, open_image

DEBUGGING_PREFIXES = (".debug", ".zdebug")
SYMBOL_SIZE = 18


def images_below(folder):
    """The programs and libraries below `folder`, sorted."""
    found = []
    for top, _, names in os.walk(folder):
        found += [os.path.join(top, name) for name in names if name.lower().endswith((".exe", ".dll"))]
    return sorted(found)


def string_table(image):
    """The bytes of the string table, or None without a symbol table."""
    header = image.FILE_HEADER
    if header.PointerToSymbolTable == 0:
        return None
    start = header.PointerToSymbolTable + header.NumberOfSymbols * SYMBOL_SIZE
    data = image.__data__
    if start + 4 > len(data):
        return b""
    size = int.from_bytes(data[start:start + 4], "little")
    return bytes(data[start:start + size])


def section_name(section, strings):
    """The section's name, a long one read from the string table; raises
    ValueError naming the `/N` that cannot be read."""
    short = section.Name.rstrip(b"\0").decode("ascii", "replace")
    if not short.startswith("/"):
        return short
    if strings is None:
        raise ValueError(f"a long section name {short} without a symbol table to hold it")
    offset = int(short[1:]) if short[1:].isdigit() else -1
    end = strings.find(b"\0", offset) if 4 <= offset < len(strings) else -1
    if end < 0:
        raise ValueError(f"a long section name {short} outside the string table of {len(strings)} bytes")
    return strings[offset:end].decode("ascii", "replace")


def carried(image):
    """What the image carries that a stripped one does not, as phrases."""
    header = image.FILE_HEADER
    strings = string_table(image)
    found, debugging = [], []
    for section in image.sections:
        try:
            name = section_name(section, strings)
        except ValueError as error:
            found.append(str(error))
            continue
        if name.startswith(DEBUGGING_PREFIXES):
            debugging.append(name)
    if debugging:
        found.insert(0, "debugging sections " + " ".join(debugging))
    if header.PointerToSymbolTable or header.NumberOfSymbols:
        found.append(f"a symbol table of {header.NumberOfSymbols} entries at offset {header.PointerToSymbolTable}")
    return found


def image_fault(path, folder):
    """Why the file is not a stripped image, or None; and its line."""
    shown = os.path.relpath(path, folder)
    try:
        image = open_image(path)
    except Fault as error:
        return str(error), None
    found = carried(image)
    if found:
        return f"{shown}: " + " and ".join(found), None
    return None, f"{shown}: stripped ({len(image.sections)} sections, {len(image.__data__)} bytes)"


def main(argv):
    folder = argv[1]
    images = images_below(folder)
    if not images:
        print(f"{folder}: no program or library to check", file=sys.stderr)
        return 1
    faults = []
    for path in images:
        fault, line = image_fault(path, folder)
        if fault:
            faults.append(fault)
        else:
            print(line)
    if faults:
        print("shipped files not stripped (link them with -s):", file=sys.stderr)
        for fault in faults:
            print(f"  {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
