"""The version resource check (version_resource.py): each deliverable keeps
every rule; the copies relinked with a resource that disagrees (another
version, another file's OriginalFilename, none at all) fail with exactly
their faults; copies of the built files patched with pefile break one rule
each and fail naming it alone; and the check's verdict is its exit status,
as the build's gate reads it.

CALVEX_DELIVERABLES: the built deliverables, `:`-separated.
CALVEX_VERSION: the project's version.
CALVEX_VERSION_COPIES: the folder of the relinked copies.
"""

import os

import pytest

import pe_file
import version_resource

DELIVERABLES = {os.path.basename(path): path for path in os.environ.get("CALVEX_DELIVERABLES", "").split(":")}
VERSION = os.environ.get("CALVEX_VERSION", "")
COPIES = os.environ.get("CALVEX_VERSION_COPIES", "")


def utf16(text):
    return text.encode("utf-16le")


def string_table(image):
    return version_resource.file_info(image, b"StringFileInfo")[0].StringTable[0]


def repack(data, structure):
    """Writes a pefile structure, changed in place, over its bytes in `data`."""
    offset = structure.get_file_offset()
    packed = structure.__pack__()
    data[offset:offset + len(packed)] = packed


def fixed_field(field, value):
    def edit(image, data):
        fixed = image.VS_FIXEDFILEINFO[0]
        setattr(fixed, field, value)
        repack(data, fixed)
    return edit


def string_value(key, value):
    """The value of string `key` overwritten with `value`, of the same length."""
    def edit(image, data):
        offset = string_table(image).entries_offsets[key.encode()][1]
        old = string_table(image).entries[key.encode()].decode()
        assert len(value) == len(old), f"{key}: {value!r} is not as long as {old!r}"
        data[offset:offset + 2 * len(value)] = utf16(value)
    return edit


def string_blanked(key):
    """The value of string `key` overwritten with zero characters."""
    def edit(image, data):
        table = string_table(image)
        offset, length = table.entries_offsets[key.encode()][1], table.entries_lengths[key.encode()][1]
        data[offset:offset + 2 * length] = bytes(2 * length)
    return edit


def string_key(key, other):
    """The name of string `key` overwritten with `other`, of the same length."""
    def edit(image, data):
        offset = string_table(image).entries_offsets[key.encode()][0]
        assert bytes(data[offset:offset + 2 * len(key)]) == utf16(key) and len(other) == len(key)
        data[offset:offset + 2 * len(other)] = utf16(other)
    return edit


def string_table_name(name):
    def edit(image, data):
        offset = string_table(image).get_file_offset() + 6  # after wLength, wValueLength, wType
        assert bytes(data[offset:offset + 16]).decode("utf-16le").lower() == version_resource.STRING_TABLE
        data[offset:offset + 16] = utf16(name)
    return edit


def translation(language):
    def edit(image, data):
        var = version_resource.file_info(image, b"VarFileInfo")[0].Var[0]
        start = var.get_file_offset()
        offset = data.find(bytes.fromhex("0904b004"), start, start + var.Length)
        assert offset > 0, "no U.S. English, Unicode translation"
        data[offset:offset + 2] = language.to_bytes(2, "little")
    return edit


def resource_name(name_id):
    def edit(image, data):
        version = [e for e in image.DIRECTORY_ENTRY_RESOURCE.entries if e.id == version_resource.RT_VERSION][0]
        entry = version.directory.entries[0].struct
        entry.Name = name_id
        repack(data, entry)
    return edit


def not_an_image(image, data):
    data[0:2] = b"ZZ"


# id, the deliverable patched, its edit, the faults (whole lines after the path).
PATCHES = [
    ("signature", "calvex.dll", fixed_field("Signature", 0xFEEF04BE),
     ["fixed part signature 0xfeef04be, not 0xfeef04bd"]),
    ("file_version", "childgreeter.exe", fixed_field("FileVersionLS", 0x00000001),
     [f"fixed file version {VERSION}.1, not {VERSION}.0"]),
    ("product_version", "arithprobe.exe", fixed_field("ProductVersionMS", 0x00090000),
     [f"fixed product version 9.0.0.0, not {VERSION}.0"]),
    ("flags", "calvex.dll", fixed_field("FileFlags", 0x1), ["file flags 0x1, not none"]),
    ("os", "arithprobe.exe", fixed_field("FileOS", 0x4), ["file OS 0x4, not 0x40004 (VOS_NT_WINDOWS32)"]),
    ("library_as_program", "calvex.dll", fixed_field("FileType", 1), ["file type 1, not 2 (VFT_DLL)"]),
    ("program_as_library", "childgreeter.exe", fixed_field("FileType", 2), ["file type 2, not 1 (VFT_APP)"]),
    ("subtype", "calvex.dll", fixed_field("FileSubtype", 7), ["file subtype 7, not 0"]),
    ("date", "arithprobe.exe", fixed_field("FileDateLS", 1), ["a file date, not none"]),
    ("translation", "calvex.dll", translation(0x0407),
     ["translations [(4, '0x0407 0x04b0')], not [(4, '0x0409 0x04b0')] (U.S. English, Unicode, alone)"]),
    ("string_table", "childgreeter.exe", string_table_name("040704B0"),
     ["string tables ['040704b0'], not ['040904b0']"]),
    ("company_claimed", "arithprobe.exe", string_key("ProductName", "CompanyName"),
     ["string ProductName missing", "string CompanyName not expected"]),
    ("internal_name", "calvex.dll", string_value("InternalName", "calvez"), ["InternalName 'calvez', not 'calvex'"]),
    ("product_name", "childgreeter.exe", string_value("ProductName", "Calvex"), ["ProductName 'Calvex', not 'calvex'"]),
    ("string_version", "arithprobe.exe", string_value("ProductVersion", "9" + VERSION[1:]),
     [f"ProductVersion '9{VERSION[1:]}', not '{VERSION}'"]),
    ("description_empty", "calvex.dll", string_blanked("FileDescription"), ["FileDescription empty"]),
    ("resource_name", "childgreeter.exe", resource_name(2),
     ["version resources named [2], not [1] (VS_VERSION_INFO)"]),
    ("not_an_image", "calvex.dll", not_an_image, ["unreadable: not a PE file: DOS Header magic not found."]),
]

# id, the relinked copy, the faults.
RELINKED = [
    ("other_version", "other_version/calvex.dll",
     [f"fixed file version 1.1.0.0, not {VERSION}.0", f"fixed product version 1.1.0.0, not {VERSION}.0",
      f"FileVersion '1.1.0', not '{VERSION}'", f"ProductVersion '1.1.0', not '{VERSION}'"]),
    ("other_name", "other_name/arithprobe.exe", ["OriginalFilename 'childgreeter.exe', not 'arithprobe.exe'"]),
    ("no_resource", "no_resource/childgreeter.exe", ["no version resource"]),
]


def verdict(path, version, capsys):
    """The check's exit status on `path` and its fault lines, the path taken off."""
    status = version_resource.main(["version_resource.py", str(path), version])
    lines = capsys.readouterr().err.splitlines()
    prefix = f"{path}: "
    assert all(line.startswith(prefix) for line in lines), lines
    return status, [line[len(prefix):] for line in lines]


@pytest.mark.parametrize("name", sorted(DELIVERABLES))
def test_each_deliverable_keeps_every_rule(name, capsys):
    assert verdict(DELIVERABLES[name], VERSION, capsys) == (0, [])


def test_another_version_given_fails_every_version(capsys):
    status, faults = verdict(DELIVERABLES["calvex.dll"], "1.2.3", capsys)
    assert status == 1
    assert faults == [f"fixed file version {VERSION}.0, not 1.2.3.0", f"fixed product version {VERSION}.0, not 1.2.3.0",
                      f"FileVersion '{VERSION}', not '1.2.3'", f"ProductVersion '{VERSION}', not '1.2.3'"]


@pytest.mark.parametrize("copy, expected", [case[1:] for case in RELINKED], ids=[case[0] for case in RELINKED])
def test_relinked_copies_fail(copy, expected, capsys):
    assert verdict(os.path.join(COPIES, copy), VERSION, capsys) == (1, expected)


@pytest.mark.parametrize("name, edit, expected", [case[1:] for case in PATCHES], ids=[case[0] for case in PATCHES])
def test_each_rule_broken_alone_fails(name, edit, expected, tmp_path, capsys):
    image = pe_file.open_image(DELIVERABLES[name], (version_resource.RESOURCE,))
    data = bytearray(image.__data__)
    edit(image, data)
    copy = tmp_path / name
    copy.write_bytes(data)
    assert verdict(copy, VERSION, capsys) == (1, expected)
