"""The symbol-file check (symbol_files.py) on the build's deliverables and
symbol files, then on copies where one rule is broken: the symbol file of
another build (its GUID), another age, other code, no DWARF (stripped
with objcopy), none at all. Each case names the fault it must give. Then
on a real build with one change (the probe linked again with one function
more, through the build's own functions): its symbol file pairs with its
own image, and is refused for the build's, whose GUID is another.

CALVEX_BIN_DIR: the built deliverables and their symbol files;
CALVEX_ONE_CHANGE_DIR: the probe of the build with one change, and its
symbol file;
CALVEX_TOOLS: addr2line, nm and objcopy, separated by `|`.
"""

import os
import shutil
import subprocess

import pytest

import pe_file
import symbol_files

BIN_DIR = os.environ.get("CALVEX_BIN_DIR", "")
ONE_CHANGE_DIR = os.environ.get("CALVEX_ONE_CHANGE_DIR", "")
ADDR2LINE, NM, OBJCOPY = (os.environ.get("CALVEX_TOOLS", "") + "||").split("|")[:3]


def record_offset(path):
    image = pe_file.open_image(path)
    return image.DIRECTORY_ENTRY_DEBUG[0].struct.PointerToRawData


def patch(path, offset, data):
    with open(path, "r+b") as file:
        file.seek(offset)
        file.write(data)


def other_guid(path):
    at = record_offset(path) + 4
    guid = open(path, "rb").read()[at:at + 16]
    patch(path, at, bytes([guid[0] ^ 1]) + guid[1:])


def other_age(path):
    patch(path, record_offset(path) + 20, (2).to_bytes(4, "little"))


def other_code(path):
    image = pe_file.open_image(path)
    text = next(s for s in image.sections if s.Name.rstrip(b"\0") == b".text")
    data = open(path, "rb").read()
    patch(path, text.PointerToRawData + 2, bytes([data[text.PointerToRawData + 2] ^ 0xFF]))


def no_dwarf(path):
    subprocess.run([OBJCOPY, "--strip-debug", path], check=True)


def removed(path):
    os.remove(path)


# (deliverable, what is broken in its symbol file, the change, the fault).
CASES = [
    ("calvex.dll", "the same build", other_guid, "GUID "),
    ("childgreeter.exe", "the same age", other_age, "age 1, the symbol file's 2"),
    ("arithprobe.exe", "the same code", other_code, "section .text differs from the symbol file's bytes"),
    ("calvex.dll", "DWARF", no_dwarf, "in MathAdd: addr2line names '??'"),
    ("childgreeter.exe", "DWARF of the frame", no_dwarf, "in _ZN5frame9BindTableE: addr2line names '??'"),
    ("arithprobe.exe", "a symbol file", removed, "arithprobe.exe.debug: No such file"),
]


def test_build_passes():
    assert symbol_files.main(["symbol_files.py", BIN_DIR, BIN_DIR, ADDR2LINE, NM]) == 0


@pytest.mark.parametrize("name,broken,change,fault", CASES, ids=[f"{c[0]}: {c[1]}" for c in CASES])
def test_broken_symbol_file(tmp_path, name, broken, change, fault):
    for file in (name, name + ".debug"):
        shutil.copy(os.path.join(BIN_DIR, file), tmp_path / file)
    change(str(tmp_path / (name + ".debug")))
    found = symbol_files.faults(str(tmp_path), str(tmp_path), name, ADDR2LINE, NM)
    assert any(fault in line for line in found), f"{broken}: {found}"


# (image of the probe, the faults its pair with the changed build's symbol
# file gives: none, or the pairing's).
ONE_CHANGE_CASES = [
    ("its own image", ONE_CHANGE_DIR, None),
    ("the build's image", BIN_DIR, "another build's"),
]


@pytest.mark.parametrize("image,image_dir,fault", ONE_CHANGE_CASES, ids=[c[0] for c in ONE_CHANGE_CASES])
def test_symbol_file_of_a_build_with_one_change(image, image_dir, fault):
    found = symbol_files.faults(image_dir, ONE_CHANGE_DIR, "arithprobe.exe", ADDR2LINE, NM)
    if fault is None:
        assert found == [], f"{image}: {found}"
    else:
        assert any(line.startswith("arithprobe.exe: GUID ") and fault in line for line in found), f"{image}: {found}"
