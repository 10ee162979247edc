"""instruction_counts.py DLL: each export of calvex.dll at its instruction
minimum.

Every export runs straight through to its first `ret`; the instructions
up to and including it, decoded from the file's bytes, are counted
against the least the routine can be done in. The library exports these
five names and no other. Exit status 0 when all hold.
"""

import sys

from exports import read_exports
from pe_file import Fault

# The most instructions each export may take, its `ret` included.
LIMITS = {"IsInitialized": 2, "MathAdd": 5, "MathSub": 5, "MathMul": 5, "MathDiv": 9}


def export_fault(export):
    """Why the export breaks a rule, or None."""
    limit = LIMITS.get(export.name)
    if limit is None:
        return f"{export.name}: not an export of calvex.dll"
    if export.fault:
        return f"{export.name}: {export.fault}"
    if len(export.instructions) > limit:
        return f"{export.name}: {len(export.instructions)} instructions, at most {limit}"
    return None


def faults(exports):
    """Every rule the library breaks: each export's, then each name it lacks."""
    found = [fault for fault in map(export_fault, exports) if fault]
    names = {export.name for export in exports}
    found += [f"{name}: not exported" for name in LIMITS if name not in names]
    return found


def main(argv):
    path = argv[1]
    try:
        exports = read_exports(path)
    except Fault as error:
        print(error, file=sys.stderr)
        return 1
    for export in exports:
        if export.instructions and export.name in LIMITS:
            print(f"{path}: {export.name}: {len(export.instructions)} instructions "
                  f"(at most {LIMITS[export.name]})")
    found = faults(exports)
    for fault in found:
        print(f"{path}: {fault}", file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
