"""export_lines.py DLL COUNT: each of the library's COUNT exports lies
inside one 64-byte cache line.

A call into a routine that runs on into the next line fetches two lines
every time. The image's sections are page-aligned and it loads at a 64 KB
boundary, so an address's offset within its line is the same at the
preferred base and wherever the loader puts it. Exit status 0 when every
export fits and the library has exactly COUNT of them.
"""

import sys

from exports import export_end, read_exports
from pe_file import Fault

LINE_SIZE = 64


def line_fault(export):
    """Why the export is not one routine inside one line, or None; and
    the line that describes it."""
    if export.fault:
        return f"{export.name}: {export.fault}", None
    end = export_end(export)
    where = (f"{export.name}: {end - export.start} bytes at {export.start:#x}, "
             f"offset {export.start % LINE_SIZE} in its {LINE_SIZE}-byte line")
    if export.start // LINE_SIZE != (end - 1) // LINE_SIZE:
        return f"{where}, run into the next line", None
    return None, where


def faults(exports, count):
    """Every rule the exports break, in the export directory's order, and
    the lines that describe those that keep them."""
    found, kept = [], []
    for export in exports:
        fault, line = line_fault(export)
        (found if fault else kept).append(fault or line)
    if len(exports) != count:
        found.append(f"expected {count} exports, found {len(exports)}")
    return found, kept


def main(argv):
    path, count = argv[1], int(argv[2])
    try:
        exports = read_exports(path)
    except Fault as error:
        print(error, file=sys.stderr)
        return 1
    found, kept = faults(exports, count)
    for line in kept:
        print(f"{path}: {line}")
    for fault in found:
        print(f"{path}: {fault}", file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
