"""Reads each export of a DLL: its name, where its code starts, and its
instructions from there up to and including the first `ret`.

The start comes from the file's own export directory (pefile), the
instructions from the bytes themselves (capstone), never from a tool's
listing, whose columns change between versions. The routines read here
run straight through to that `ret`: the instructions up to it are the
whole routine.
"""

from collections import namedtuple

import capstone
import pefile

from pe_file import open_image

# name:         the exported name (`#<ordinal>` for one exported by ordinal alone)
# start:        the address of its first byte at the preferred base
# instructions: its instructions, the `ret` last; empty when `fault` says why
# fault:        None, or why no routine was read there
Export = namedtuple("Export", "name start instructions fault")

CODE_FLAGS = (pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_EXECUTE"]
              | pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_CNT_CODE"])


def export_end(export):
    """The address just past the routine's `ret`."""
    last = export.instructions[-1]
    return last.address + last.size


def code_bytes(image, rva):
    """The file bytes of code from `rva` to the end of its section's data;
    None when no code section holds `rva`."""
    section = image.get_section_by_rva(rva)
    if section is None or not section.Characteristics & CODE_FLAGS:
        return None
    end = section.VirtualAddress + min(section.Misc_VirtualSize, section.SizeOfRawData)
    if rva >= end:
        return None
    return section.get_data(rva, end - rva)


def up_to_ret(code, address):
    """The instructions decoded from `code` at `address`, through the first
    `ret`; empty when the bytes end, or stop decoding, before one."""
    decoder = capstone.Cs(capstone.CS_ARCH_X86, capstone.CS_MODE_32)
    instructions = []
    for instruction in decoder.disasm(code, address):
        instructions.append(instruction)
        if instruction.mnemonic.startswith("ret"):
            return tuple(instructions)
    return ()


def read_export(image, symbol):
    """One export directory entry as an Export."""
    name = symbol.name.decode("ascii", "replace") if symbol.name else f"#{symbol.ordinal}"
    start = image.OPTIONAL_HEADER.ImageBase + symbol.address
    if symbol.forwarder:
        return Export(name, start, (), f"forwarded to {symbol.forwarder.decode('ascii', 'replace')}")
    code = code_bytes(image, symbol.address)
    if code is None:
        return Export(name, start, (), f"no code found at {start:#x}")
    instructions = up_to_ret(code, start)
    if not instructions:
        return Export(name, start, (), f"no ret after {start:#x}")
    return Export(name, start, instructions, None)


def read_exports(path):
    """Every export of the DLL at `path`, in the export directory's order.
    Raises pe_file.Fault on a file that is not a readable PE32 image."""
    image = open_image(path)
    directory = getattr(image, "DIRECTORY_ENTRY_EXPORT", None)
    if directory is None:
        return []
    return [read_export(image, symbol) for symbol in directory.symbols]
