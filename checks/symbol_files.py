"""symbol_files.py IMAGE_DIR SYMBOL_DIR ADDR2LINE NM: each deliverable in
IMAGE_DIR is paired with its symbol file in SYMBOL_DIR (the same folder,
for the build's own), and the symbol file names its code.

A symbol file here is an image of the deliverable's own objects, linked
unstripped: DWARF that addr2line and gdb read. The rules, each its own
fault line naming the file:
- pairing: both debug directories hold one CodeView record, and the two
  records hold the same GUID, age and name, the name being the symbol
  file's own, with no folder (read with pefile on both sides);
- the same code: every byte the image maps from its sections is the
  symbol file's at the same address, at the same base and entry point;
- named: for an address inside each export, the entry point, and the
  start-up frame's StartFrame and BindTable where the image holds them,
  addr2line finds in the DWARF the function and its source file (the
  assembly MathDiv's written by hand in its source). The exports' and the
  entry's addresses come from the stripped image, the frame's from the
  symbol file's COFF symbol table (nm).
Exit status 0 when every deliverable passes.
"""

import os
import posixpath
import subprocess
import sys

import pefile

import debug_directory
import pe_file

# The deliverables: the function at each entry point, the frame's
# functions they hold, and the source file of each (relative to the
# source tree). The frame's functions by the start of their mangled names
# (namespace frame), as the DWARF's linkage names give them.
FRAME = {"_ZN5frame10StartFrameE": "startup/start_frame.cpp", "_ZN5frame9BindTableE": "startup/binding.cpp"}
# The source file of each export.
CALVEX_EXPORTS = {"IsInitialized": "calvex/exports.cpp", "MathAdd": "calvex/exports.cpp",
                  "MathDiv": "calvex/math_div.S", "MathMul": "calvex/exports.cpp",
                  "MathSub": "calvex/exports.cpp"}
DELIVERABLES = {
    "calvex.dll": dict(entry=("CalvexEntry", "calvex/entry.cpp"), exports=CALVEX_EXPORTS,
                       frame=["_ZN5frame10StartFrameE"]),
    "arithprobe.exe": dict(entry=("ProbeEntry", "arithprobe/main.cpp"), exports=None, frame=[]),
    "childgreeter.exe": dict(entry=("GreeterEntry", "childgreeter/entry.cpp"), exports=None,
                             frame=["_ZN5frame10StartFrameE", "_ZN5frame9BindTableE"]),
}
EXPORT = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]
DEBUG = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DEBUG"]


def pairing_faults(image_path, symbol_path, name):
    try:
        image = debug_directory.codeview_record(image_path)
        symbols = debug_directory.codeview_record(symbol_path)
    except pe_file.Fault as error:
        return [str(error)]
    faults = []
    if image.guid != symbols.guid:
        faults.append(f"GUID {image.guid.hex()}, the symbol file's {symbols.guid.hex()}: another build's")
    if image.age != symbols.age:
        faults.append(f"age {image.age}, the symbol file's {symbols.age}")
    for side, record in (("its", image), ("the symbol file's", symbols)):
        if record.name != name + ".debug":
            faults.append(f"{side} CodeView record names {record.name!r}, not {name}.debug")
    return faults


def code_faults(image, symbols):
    faults = []
    for field in ("ImageBase", "AddressOfEntryPoint"):
        if getattr(image.OPTIONAL_HEADER, field) != getattr(symbols.OPTIONAL_HEADER, field):
            faults.append(f"{field} differs from the symbol file's")
    for section in image.sections:
        size = min(section.Misc_VirtualSize, section.SizeOfRawData)
        ours = image.get_data(section.VirtualAddress, size)
        theirs = symbols.get_data(section.VirtualAddress, size)
        if ours != theirs:
            faults.append(f"section {pe_file.section_name(image, section)} differs from the symbol file's bytes")
    return faults


def export_addresses(image, sources):
    """(address inside, function, source file) of each export, its file
    from `sources` (an export it does not list has none)."""
    image.parse_data_directories(directories=[EXPORT])
    base = image.OPTIONAL_HEADER.ImageBase
    exports = [(e.address, e.name.decode("ascii")) for e in image.DIRECTORY_ENTRY_EXPORT.symbols]
    return [(base + address + 1, name, sources.get(name)) for address, name in exports]


def symbol_table(nm, symbol_path):
    """{name: address} of the symbol file's defined code symbols, without the
    leading underscore that i386 symbols carry."""
    shown = subprocess.run([nm, "--defined-only", symbol_path], check=True, capture_output=True, text=True).stdout
    table = {}
    for line in shown.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] == "T" and fields[2].startswith("_"):
            table[fields[2][1:]] = int(fields[0], 16)
    return table


def symbol_addresses(table, functions):
    """(address inside, function, source file) of each function of the
    frame, from the symbol table; one the table lacks is a fault."""
    found, faults = [], []
    for function in functions:
        addresses = [address for name, address in table.items() if name.startswith(function)]
        if len(addresses) != 1:
            faults.append(f"{len(addresses)} functions {function}... in the symbol file's symbol table, not 1")
        else:
            found.append((addresses[0] + 1, function, FRAME[function]))
    return found, faults


def named(function, shown):
    """Whether addr2line's function is `function`: a stdcall one with its
    argument bytes (clang's DWARF keeps the symbol's leading underscore),
    a C++ one by the start of its mangled name."""
    if function.endswith("E"):
        return shown.startswith(function)
    return shown.removeprefix("_") == function or shown.removeprefix("_").startswith(function + "@")


def name_faults(addr2line, symbol_path, cases):
    """Each address's function and file, as addr2line reads the DWARF: the
    outermost of the functions inlined there, the one that holds it."""
    faults = []
    for address, function, source in cases:
        shown = subprocess.run([addr2line, "--functions", "--inlines", "-e", symbol_path, f"{address:#x}"],
                               check=True, capture_output=True, text=True).stdout.splitlines()
        function_line, place = (shown[-2:] if len(shown) >= 2 else ["", ""])
        file = place.rsplit(":", 1)[0]
        if not named(function, function_line):
            faults.append(f"{address:#x} in {function}: addr2line names {function_line!r}")
        # binutils 2.44's addr2line (Debian 13) names the assembly source
        # './calvex\\math_div.S', its folder and name joined with the Windows
        # separator; either separator names the same file.
        if posixpath.normpath(file.replace("\\", "/")) != source:
            faults.append(f"{address:#x} in {function}: addr2line gives the file {file!r}, not {source}")
    return faults


def faults(image_dir, symbol_dir, name, addr2line, nm):
    """Every rule the deliverable `name` and its symbol file break."""
    image_path = os.path.join(image_dir, name)
    symbol_path = os.path.join(symbol_dir, name + ".debug")
    expected = DELIVERABLES[name]
    try:
        image = pe_file.open_image(image_path)
        symbols = pe_file.open_image(symbol_path, directories=(DEBUG,))
    except pe_file.Fault as error:
        return [str(error)]
    found = pairing_faults(image_path, symbol_path, name) + code_faults(image, symbols)
    entry = expected["entry"]
    cases = [(image.OPTIONAL_HEADER.ImageBase + image.OPTIONAL_HEADER.AddressOfEntryPoint + 1, *entry)]
    if expected["exports"]:
        cases += export_addresses(image, expected["exports"])
    table = symbol_table(nm, symbol_path)
    frame, missing = symbol_addresses(table, expected["frame"])
    found += missing + name_faults(addr2line, symbol_path, cases + frame)
    return [f"{name}: {fault}" for fault in found]


def main(argv):
    image_dir, symbol_dir, addr2line, nm = argv[1:5]
    failed = False
    for name in DELIVERABLES:
        found = faults(image_dir, symbol_dir, name, addr2line, nm)
        for fault in found:
            print(fault, file=sys.stderr)
        if not found:
            print(f"{name}: paired with {name}.debug, which names its functions")
        failed = failed or bool(found)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
