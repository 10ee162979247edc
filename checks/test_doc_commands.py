"""The reader of a document's marked blocks (doc_commands.py): what it
takes from a document, the one block it picks per name and release, and
the script it makes of them; then the user guide's own markers.

Inputs (ENVIRONMENT of the test): USING_MD (docs/using.md).
"""

import os

import pytest

import doc_commands

DOC = """# Title
<!-- commands: unpack -->
```sh
PREFIX="$PWD/top"
```
<!-- commands: tools debian=12 -->
```sh
apt-get install tool-14 other
TOOL=tool-14
```
<!-- commands: tools debian=13 -->
```sh
TOOL=tool-19
```
<!-- file: CMakeLists.txt -->
```cmake
project(app)
```
"""


def blocks_of(tmp_path, text):
    path = tmp_path / "doc.md"
    path.write_text(text)
    return doc_commands.read_blocks(str(path))


@pytest.mark.parametrize("text,fault", [
    ("<!-- commands: a -->\ntext\n```sh\nx\n```\n", "not followed by a fenced block"),
    ("<!-- commands: a -->\n```sh\nx\n", "not closed"),
    ("<!-- commands: a b -->\n```sh\nx\n```\n", "a marker the tests cannot read"),
    ("<!-- commands: a -->", "not followed by a fenced block"),
])
def test_a_faulty_marker_is_named(tmp_path, text, fault):
    with pytest.raises(doc_commands.DocFault, match=fault):
        blocks_of(tmp_path, text)


@pytest.mark.parametrize("kind,name,release,text", [
    ("commands", "unpack", "12", 'PREFIX="$PWD/top"\n'),
    ("commands", "tools", "12", "apt-get install tool-14 other\nTOOL=tool-14\n"),
    ("commands", "tools", "13", "TOOL=tool-19\n"),
    ("file", "CMakeLists.txt", "13", "project(app)\n"),
])
def test_the_block_of_a_name_for_the_release(tmp_path, kind, name, release, text):
    assert doc_commands.select(blocks_of(tmp_path, DOC), kind, name, release).text == text


@pytest.mark.parametrize("text,name,release", [
    (DOC, "tools", "11"),      # no block for that release
    (DOC, "missing", "12"),
    (DOC, "unpack", "12"),     # as a file, it is none
    (DOC + "<!-- commands: unpack -->\n```sh\ny\n```\n", "unpack", "12"),
])
def test_none_or_two_blocks_is_a_fault(tmp_path, text, name, release):
    kind = "file" if name == "unpack" and text == DOC else "commands"
    with pytest.raises(doc_commands.DocFault, match="not one"):
        doc_commands.select(blocks_of(tmp_path, text), kind, name, release)


def test_the_script_runs_each_line_and_checks_the_install_line(tmp_path):
    script = doc_commands.script(blocks_of(tmp_path, DOC), ["unpack", "tools"], "12", installed_here=lambda packages: set(packages))
    assert script == ('set -euxo pipefail\nPREFIX="$PWD/top"\n'
                      ": checked, not run: apt-get install tool-14 other\nTOOL=tool-14\n")


def test_a_package_not_installed_is_named(tmp_path):
    with pytest.raises(doc_commands.DocFault, match="not installed here: tool-14$"):
        doc_commands.script(blocks_of(tmp_path, DOC), ["tools"], "12", installed_here=lambda packages: {"other"})


def test_the_users_guide_blocks_are_read():
    blocks = doc_commands.read_blocks(os.environ["USING_MD"])
    release = doc_commands.debian_release()
    for block in blocks:
        doc_commands.select(blocks, block.kind, block.name, block.attributes.get("debian", release))
