"""An image's debug directory: the CodeView record that names its symbol
file, and the two build steps that give the deliverables one.

    debug_directory.py linker-script LD OUT   ld's default script, with the
                                              debug directory in .rdata
    debug_directory.py build-id IMAGE OUT     the linker option that gives
                                              another link IMAGE's GUID

GNU ld writes the debug directory with `--build-id`: one entry of type
CodeView, whose RSDS record holds a GUID that ld hashes from the linked
file's own bytes, the age 1 and the name given with `--pdb` (ld keeps
only its last path component). ld puts it in an output section of its
own, `.buildid`; the script made here places it at the end of `.rdata`
instead, in the padding of that section's last file block.
"""

import subprocess
import sys
import uuid
from collections import namedtuple

import pefile

import pe_file

DEBUG = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DEBUG"]
CODEVIEW = pefile.DEBUG_TYPE["IMAGE_DEBUG_TYPE_CODEVIEW"]
RSDS = b"RSDS"
GUID_SIZE = 16

# What the debug directory says of the image's symbol file.
Record = namedtuple("Record", "guid age name")

# ld's default script stands between two lines of these in `ld --verbose`.
SCRIPT_FENCE = "=" * 50
# The last input-section line of the default script's .rdata.
RDATA_ANCHOR = "*(SORT(.rdata$*))"


def codeview_records(image, name="the image"):
    """Every CodeView record of the image's debug directory, as Records;
    Fault where an entry of that type holds no RSDS record."""
    records = []
    for entry in getattr(image, "DIRECTORY_ENTRY_DEBUG", []):
        if entry.struct.Type != CODEVIEW:
            continue
        start = entry.struct.PointerToRawData
        data = image.__data__[start:start + entry.struct.SizeOfData]
        if len(data) < 4 + GUID_SIZE + 4 + 1 or data[:4] != RSDS:
            raise pe_file.Fault(name, f"a CodeView entry at offset {start} holds no RSDS record")
        end = data.find(b"\0", 24)
        if end < 0:
            raise pe_file.Fault(name, f"the CodeView record at offset {start} has no end to its file name")
        records.append(Record(bytes(data[4:20]), int.from_bytes(data[20:24], "little"),
                              data[24:end].decode("latin-1")))
    return records


def codeview_record(path):
    """The one CodeView record of the image at `path`; Fault when there is
    not exactly one."""
    image = pe_file.open_image(path, directories=(DEBUG,))
    records = codeview_records(image, path)
    if len(records) != 1:
        raise pe_file.Fault(path, f"{len(records)} CodeView records in its debug directory, not 1")
    return records[0]


def build_id_text(guid):
    """The hexadecimal --build-id=0x... that makes ld write the record's
    16 bytes `guid`: ld reads it as a GUID's text, whose first three fields
    it stores in little-endian order."""
    return uuid.UUID(bytes_le=guid).hex


def linker_script(default_script):
    """ld's default script with ld's debug directory section in .rdata."""
    lines = default_script.split("\n")
    at = [i for i, line in enumerate(lines) if line.strip() == RDATA_ANCHOR]
    if len(at) != 1:
        raise ValueError(f"{len(at)} lines '{RDATA_ANCHOR}' in the linker's default script, not 1")
    indent = lines[at[0]][:len(lines[at[0]]) - len(lines[at[0]].lstrip())]
    lines.insert(at[0] + 1, indent + "*(.buildid)")
    return "\n".join(lines)


def default_script(linker):
    """The default linker script that `linker --verbose` shows."""
    shown = subprocess.run([linker, "--verbose"], check=True, capture_output=True, text=True).stdout
    parts = shown.split(SCRIPT_FENCE + "\n")
    if len(parts) != 3:
        raise ValueError(f"{linker} --verbose shows no script between two fences")
    return parts[1]


def main(argv):
    command, source, out = argv[1:4]
    try:
        if command == "linker-script":
            text = linker_script(default_script(source))
        elif command == "build-id":
            text = f"--build-id=0x{build_id_text(codeview_record(source).guid)}\n"
        else:
            print(f"unknown command {command}", file=sys.stderr)
            return 2
    except (ValueError, pe_file.Fault, subprocess.CalledProcessError, OSError) as error:
        print(f"{argv[0]} {command}: {error}", file=sys.stderr)
        return 1
    with open(out, "w", encoding="ascii") as file:
        file.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
