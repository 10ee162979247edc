"""sizes.py BIN_DIR [LINKER_WRITES_LIST_MARKERS]: each deliverable within
its size in bytes.

From binutils 2.44 (Debian 13) GNU ld always writes the 16 bytes of its
constructor and destructor list markers into a .rdata section of their
own (older ld put them at the end of .text). With 512-byte file
alignment that section costs the probe 512 bytes: its code (1292 to 1344
bytes) takes three 512-byte blocks either way. The other two absorb the
markers in room they already had. Each image's debug directory (its
CodeView record, 69 to 75 bytes) stands at the end of .rdata: in the
library, and in the probe with the markers, it fits in the padding of
that section's last block; the probe without the markers has no .rdata
but for it, which costs the same 512 bytes. So the probe's limit is the
same whichever linker wrote it. The greeter's .rdata holds 425 bytes
before the record without the markers and 441 with them (GCC 14 with
binutils 2.44, Debian 13): with them the record runs 4 bytes past the
block, which costs it one 512-byte block more. The build passes ON or
OFF (a true value as CMake reads one), and the limits with markers and
without stand apart so that either can change alone.
Every deliverable carries a version resource: a .rsrc section of about
700 bytes, two 512-byte blocks, in each of them (measured under both
compilers), part of each limit.
Exit status 0 when every deliverable is within its limit.
"""

import os
import sys

# What the version resource adds to each deliverable.
VERSION_RESOURCE = 1024

# What the debug directory adds where it does not fit in .rdata's padding.
DEBUG_DIRECTORY_BLOCK = 512

PROBE_LIMIT = 4096 + VERSION_RESOURCE
PROBE_LIMIT_WITH_MARKERS = 4096 + VERSION_RESOURCE
GREETER_LIMIT = 4608 + VERSION_RESOURCE
GREETER_LIMIT_WITH_MARKERS = 4608 + VERSION_RESOURCE + DEBUG_DIRECTORY_BLOCK

# CMake's true constants (a non-zero number is true too).
CMAKE_TRUE = ("ON", "YES", "TRUE", "Y")


def cmake_true(value):
    """Whether CMake reads `value` as true."""
    value = value.strip().upper()
    if value in CMAKE_TRUE:
        return True
    try:
        return float(value) != 0
    except ValueError:
        return False


def limits(markers):
    """Each deliverable's limit in bytes, given the linker's value (None:
    none given)."""
    with_markers = markers is not None and cmake_true(markers)
    return {"calvex.dll": 4096 + VERSION_RESOURCE,
            "arithprobe.exe": PROBE_LIMIT_WITH_MARKERS if with_markers else PROBE_LIMIT,
            "childgreeter.exe": GREETER_LIMIT_WITH_MARKERS if with_markers else GREETER_LIMIT}


def size_fault(folder, name, limit):
    """Why the deliverable breaks its limit, or None; and its size."""
    path = os.path.join(folder, name)
    try:
        size = os.stat(path).st_size
    except OSError as error:
        return f"{path}: {error.strerror}", None
    if size > limit:
        return f"{name}: {size} bytes, at most {limit}", size
    return None, size


def main(argv):
    folder = argv[1]
    markers = argv[2] if len(argv) > 2 else None
    failed = False
    for name, limit in limits(markers).items():
        fault, size = size_fault(folder, name, limit)
        if fault:
            print(fault, file=sys.stderr)
            failed = True
        else:
            print(f"{name}: {size} bytes (at most {limit})")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
