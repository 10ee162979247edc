"""What each deliverable's headers tell the loader and a linker about it.

Each is an i386 image of its kind (a library, or a program of its
subsystem) at its preferred base, with no time stamp, binding exactly its
imports, its debug directory one CodeView record that names its symbol
file, `<file>.debug`, with no folder; calvex.dll's export directory names
its five functions, in the order a name lookup searches them, at ordinals
1 to 5. Each rule gives its own fault line, naming the file.
"""

import pefile

import debug_directory
import pe_file

I386 = pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"]
DLL_FLAG = pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_DLL"]
GUI = pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]
CONSOLE = pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"]
DEBUG = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DEBUG"]
EXPORT = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]
DEBUG_ENTRY_SIZE = 28  # one IMAGE_DEBUG_DIRECTORY

# The twelve load-time imports of every module built on the start-up
# frame, in import-table order.
FRAME_IMPORTS = [
    ("KERNEL32.dll", ["LoadLibraryA", "GetProcAddress", "FreeLibrary", "GetModuleHandleA", "GetCommandLineA",
                      "GetExitCodeProcess", "ExitProcess", "CreateFileA", "ReadFile", "CloseHandle"]),
    ("USER32.dll", ["MessageBoxA", "MessageBoxW"]),
]
# The probe's: in which order the descriptors and names stand is the
# linker's choice (it differs between ways of linking the same objects);
# the loader binds the same functions whatever it is.
PROBE_IMPORTS = [
    ("calvex.dll", ["IsInitialized", "MathMul"]),
    ("KERNEL32.dll", ["ExitProcess", "GetConsoleMode", "GetConsoleScreenBufferInfo", "GetStdHandle",
                      "ScrollConsoleScreenBufferA", "SetConsoleCursorPosition", "SetConsoleMode",
                      "SetConsoleWindowInfo", "WriteConsoleOutputA", "WriteFile"]),
]
EXPORTS = ["IsInitialized", "MathAdd", "MathDiv", "MathMul", "MathSub"]

# By file name: kind, subsystem (None: not checked), preferred base, imports,
# whether their order is the file's own, exports (None: none checked).
DELIVERABLES = {
    "calvex.dll": dict(library=True, subsystem=None, base=0x10000000, imports=FRAME_IMPORTS, ordered=True,
                       exports=EXPORTS),
    "childgreeter.exe": dict(library=False, subsystem=GUI, base=0x400000, imports=FRAME_IMPORTS, ordered=True,
                             exports=None),
    "arithprobe.exe": dict(library=False, subsystem=CONSOLE, base=0x400000, imports=PROBE_IMPORTS, ordered=False,
                           exports=None),
}


def header_faults(image, expected):
    faults = []
    if image.FILE_HEADER.Machine != I386:
        faults.append(f"machine {image.FILE_HEADER.Machine:#x}, not i386")
    if bool(image.FILE_HEADER.Characteristics & DLL_FLAG) != expected["library"]:
        faults.append("not a library" if expected["library"] else "a library, not a program")
    if expected["subsystem"] is not None and image.OPTIONAL_HEADER.Subsystem != expected["subsystem"]:
        faults.append(f"subsystem {image.OPTIONAL_HEADER.Subsystem}, not {expected['subsystem']}")
    if image.FILE_HEADER.TimeDateStamp != 0:
        faults.append(f"time stamp {image.FILE_HEADER.TimeDateStamp:#x}, not 0")
    if image.OPTIONAL_HEADER.ImageBase != expected["base"]:
        faults.append(f"preferred base {image.OPTIONAL_HEADER.ImageBase:#x}, not {expected['base']:#x}")
    return faults


def debug_faults(image, name):
    """The debug directory: one entry, the CodeView record naming the symbol file."""
    size = image.OPTIONAL_HEADER.DATA_DIRECTORY[DEBUG].Size
    entries = getattr(image, "DIRECTORY_ENTRY_DEBUG", [])
    if size != DEBUG_ENTRY_SIZE or len(entries) != 1:
        return [f"a debug directory of {size} bytes and {len(entries)} entries, not one entry"]
    try:
        records = debug_directory.codeview_records(image, name)
    except pe_file.Fault as error:
        return [error.why]
    if not records:
        return [f"the debug directory's entry is of type {entries[0].struct.Type}, not a CodeView record"]
    if records[0].name != name + ".debug":
        return [f"the CodeView record names {records[0].name!r}, not {name}.debug"]
    return []


def thunks(image, rva):
    """The 32-bit entries of an import lookup or address table, up to its closing zero."""
    entries = []
    while rva and (entry := image.get_dword_at_rva(rva + 4 * len(entries))):
        entries.append(entry)
    return entries


def imports(image):
    """[(library, [function, ...])] in table order, and faults of the tables."""
    table, faults = [], []
    for descriptor in getattr(image, "DIRECTORY_ENTRY_IMPORT", []):
        library = descriptor.dll.decode("ascii")
        lookup = thunks(image, descriptor.struct.OriginalFirstThunk)
        if lookup and lookup != thunks(image, descriptor.struct.FirstThunk):
            faults.append(f"the address table of {library} differs from its lookup table")
        names = [f.name.decode("ascii") if f.name else f"#{f.ordinal}" for f in descriptor.imports]
        table.append((library, names))
    return table, faults


def in_name_order(table):
    return sorted(((library.lower(), sorted(names)) for library, names in table))


def import_faults(image, expected):
    table, faults = imports(image)
    wanted = expected["imports"]
    same = table == wanted if expected["ordered"] else in_name_order(table) == in_name_order(wanted)
    if not same:
        order = "" if expected["ordered"] else " (in any order)"
        faults.append(f"imports {table}, not {wanted}{order}")
    return faults


def export_faults(image, names):
    directory = image.OPTIONAL_HEADER.DATA_DIRECTORY[EXPORT]
    if not hasattr(image, "DIRECTORY_ENTRY_EXPORT"):
        return ["no export directory"]
    exports = image.DIRECTORY_ENTRY_EXPORT.struct
    faults = []
    dll_name = image.get_string_at_rva(exports.Name)
    if dll_name != b"calvex.dll":
        faults.append(f"the export directory records {dll_name!r}, not calvex.dll")
    for field, value in (("Base", 1), ("TimeDateStamp", 0), ("MajorVersion", 0), ("MinorVersion", 0),
                         ("NumberOfFunctions", len(names)), ("NumberOfNames", len(names))):
        if getattr(exports, field) != value:
            faults.append(f"export {field} {getattr(exports, field)}, not {value}")
    for i in range(min(exports.NumberOfNames, len(names))):
        name = image.get_string_at_rva(image.get_dword_at_rva(exports.AddressOfNames + 4 * i))
        if name != names[i].encode():
            faults.append(f"export name {i} is {name!r}, not {names[i]} (names stand sorted, for the lookup)")
        if image.get_word_at_rva(exports.AddressOfNameOrdinals + 2 * i) != i:
            faults.append(f"export name {i} is not ordinal {exports.Base + i}")
    for i in range(min(exports.NumberOfFunctions, len(names))):
        rva = image.get_dword_at_rva(exports.AddressOfFunctions + 4 * i)
        if rva == 0:
            faults.append(f"export ordinal {exports.Base + i} has no address")
        elif directory.VirtualAddress <= rva < directory.VirtualAddress + directory.Size:
            faults.append(f"export ordinal {exports.Base + i} is forwarded")
    return faults


def faults(path, name):
    """Every rule `path` breaks as the deliverable `name`, one line each."""
    image = pe_file.open_image(path)
    expected = DELIVERABLES[name]
    found = header_faults(image, expected) + debug_faults(image, name) + import_faults(image, expected)
    if expected["exports"] is not None:
        found += export_faults(image, expected["exports"])
    return [f"{path}: {fault}" for fault in found]
