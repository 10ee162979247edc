"""A deliverable's version resource, read as Windows reads it, against the
project's version and the file's own name.

The build runs this file on each deliverable right after its link
(cmake/VersionResource.cmake), so that a resource that disagrees with
calvex.h's version (which configuring has found equal to the project's)
fails the build:

    python3 -B checks/version_resource.py FILE VERSION

prints `FILE: rule broken` for each rule the file breaks (or `FILE:
unreadable: why`) and exits 1 if any did.

The rules: the file holds one version resource (type RT_VERSION, name
VS_VERSION_INFO, one language), as GetFileVersionInfo finds it; its fixed
part has the structure's signature, file and product version VERSION (a
fourth part 0), no flags, FILEOS VOS_NT_WINDOWS32, FILETYPE VFT_DLL for a
library and VFT_APP for a program (the file header's library flag says
which), no subtype and no date; its strings stand in one translation, U.S.
English in the Unicode code page, declared as the only one; they are
exactly FileDescription (not empty), FileVersion and ProductVersion
(VERSION), ProductName ("calvex"), InternalName (the file's name without
its extension) and OriginalFilename (the file's name).
"""

import os
import sys

import pefile

import pe_file

RESOURCE = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]
RT_VERSION = pefile.RESOURCE_TYPE["RT_VERSION"]
VS_VERSION_INFO = 1
DLL_FLAG = pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_DLL"]

SIGNATURE = 0xFEEF04BD
VOS_NT_WINDOWS32 = 0x00040004
VFT_APP = 1
VFT_DLL = 2
# U.S. English (0x0409) in the Unicode code page (1200, 0x04B0): the string
# table's name, and the translation as pefile writes it.
STRING_TABLE = "040904b0"
TRANSLATION = "0x0409 0x04b0"
PRODUCT_NAME = "calvex"
STRING_NAMES = ("FileDescription", "FileVersion", "InternalName", "OriginalFilename", "ProductName",
                "ProductVersion")


def version_words(version):
    """"1.0.0" as the fixed part's two words (MS, LS): 1.0.0.0."""
    parts = [int(part) for part in version.split(".")]
    parts += [0] * (4 - len(parts))
    return (parts[0] << 16 | parts[1], parts[2] << 16 | parts[3])


def dotted(most, least):
    return f"{most >> 16}.{most & 0xFFFF}.{least >> 16}.{least & 0xFFFF}"


def resource_entry_faults(image):
    """One RT_VERSION resource, named VS_VERSION_INFO, in one language."""
    types = getattr(image, "DIRECTORY_ENTRY_RESOURCE", None)
    versions = [entry for entry in (types.entries if types else []) if entry.id == RT_VERSION]
    if not versions:
        return ["no version resource"]
    names = versions[0].directory.entries
    if [name.id for name in names] != [VS_VERSION_INFO]:
        return [f"version resources named {[name.id for name in names]}, not [{VS_VERSION_INFO}] (VS_VERSION_INFO)"]
    languages = [language.id for language in names[0].directory.entries]
    if len(languages) != 1:
        return [f"the version resource in languages {languages}, not one"]
    return []


def fixed_faults(fixed, version, library):
    faults = []
    most, least = version_words(version)
    file_type, type_name = (VFT_DLL, "VFT_DLL") if library else (VFT_APP, "VFT_APP")
    if fixed.Signature != SIGNATURE:
        faults.append(f"fixed part signature {fixed.Signature:#x}, not {SIGNATURE:#x}")
    for what, field in (("file", "FileVersion"), ("product", "ProductVersion")):
        have = (getattr(fixed, field + "MS"), getattr(fixed, field + "LS"))
        if have != (most, least):
            faults.append(f"fixed {what} version {dotted(*have)}, not {dotted(most, least)}")
    if fixed.FileFlags != 0:
        faults.append(f"file flags {fixed.FileFlags:#x}, not none")
    if fixed.FileOS != VOS_NT_WINDOWS32:
        faults.append(f"file OS {fixed.FileOS:#x}, not {VOS_NT_WINDOWS32:#x} (VOS_NT_WINDOWS32)")
    if fixed.FileType != file_type:
        faults.append(f"file type {fixed.FileType}, not {file_type} ({type_name})")
    if fixed.FileSubtype != 0:
        faults.append(f"file subtype {fixed.FileSubtype}, not 0")
    if (fixed.FileDateMS, fixed.FileDateLS) != (0, 0):
        faults.append("a file date, not none")
    return faults


def file_info(image, kind):
    """The file info blocks of one kind (b"StringFileInfo", b"VarFileInfo")."""
    return [entry for entry in image.FileInfo[0] if entry.Key == kind] if hasattr(image, "FileInfo") else []


def translation_faults(image):
    variables = [var for block in file_info(image, b"VarFileInfo") for var in block.Var]
    # ValueLength: the bytes of the translation list, 4 for each.
    found = [(var.ValueLength, var.entry.get(b"Translation")) for var in variables if hasattr(var, "entry")]
    if found != [(4, TRANSLATION)]:
        return [f"translations {found}, not [(4, {TRANSLATION!r})] (U.S. English, Unicode, alone)"]
    return []


def expected_strings(name, version):
    return {"FileVersion": version, "InternalName": os.path.splitext(name)[0], "OriginalFilename": name,
            "ProductName": PRODUCT_NAME, "ProductVersion": version}


def string_faults(image, name, version):
    tables = [table for block in file_info(image, b"StringFileInfo") for table in block.StringTable]
    languages = [table.LangID.decode("ascii", "replace").lower() for table in tables]
    if languages != [STRING_TABLE]:
        return [f"string tables {languages}, not [{STRING_TABLE!r}]"]
    strings = {key.decode("utf-8"): value.decode("utf-8") for key, value in tables[0].entries.items()}
    faults = [f"string {key} missing" for key in STRING_NAMES if key not in strings]
    faults += [f"string {key} not expected" for key in strings if key not in STRING_NAMES]
    for key, value in expected_strings(name, version).items():
        if key in strings and strings[key] != value:
            faults.append(f"{key} {strings[key]!r}, not {value!r}")
    if strings.get("FileDescription") == "":
        faults.append("FileDescription empty")
    return faults


def resource_faults(image, name, version):
    """Every rule the image broke as the file `name`, one line each; [] when it keeps them all."""
    faults = resource_entry_faults(image)
    if faults:
        return faults
    if not getattr(image, "VS_FIXEDFILEINFO", None):
        return ["the version resource has no fixed part"]
    library = bool(image.FILE_HEADER.Characteristics & DLL_FLAG)
    return (fixed_faults(image.VS_FIXEDFILEINFO[0], version, library) + translation_faults(image)
            + string_faults(image, name, version))


def file_faults(path, version):
    try:
        image = pe_file.open_image(path, (RESOURCE,))
    except pe_file.Fault as fault:
        return [f"unreadable: {fault.why}"]
    return resource_faults(image, os.path.basename(path), version)


def main(argv):
    if len(argv) != 3:
        sys.exit("usage: version_resource.py FILE VERSION")
    path, version = argv[1:]
    faults = file_faults(path, version)
    for fault in faults:
        print(f"{path}: {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
