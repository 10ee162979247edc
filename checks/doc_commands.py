"""The blocks of commands and files that a document marks for its tests,
read from the document itself, so that a test runs what a reader is told
to run and the two cannot drift apart.

A marked block is a fenced block right after a marker line:

    <!-- commands: NAME [debian=N] -->   shell commands, run as they stand
    <!-- file: PATH -->                  a file's whole text, written to PATH

`debian=N` marks a block for Debian N alone (a command whose name holds the
release's tool version); the blocks of one name are the release's and
those marked for no release.

Run, a test's blocks form one bash script (`set -euxo pipefail`, so a
failing command stops it, each command is shown as it runs, and what one
block sets, such as `PREFIX`, the next one sees), run in the work folder. One kind of line is checked in
place of being run: `apt-get install PACKAGE...`, which needs root and the
package manager's lock; the test checks instead that every package it
names is installed here (set-up installed them), so each name is one that
this release has.
"""

import re
import subprocess

MARKER = re.compile(r"^<!-- (commands|file): (\S+)((?: \S+=\S+)*) -->$")
FENCE = re.compile(r"^```")
APT_INSTALL = re.compile(r"^apt-get install((?: [a-z0-9][a-z0-9+.-]*)+)$")


class DocFault(Exception):
    pass


class Block:
    def __init__(self, kind, name, attributes, text, line):
        self.kind, self.name, self.attributes, self.text, self.line = kind, name, attributes, text, line


def read_blocks(path):
    """Every marked block of the document, in its order."""
    with open(path, encoding="utf-8") as file:
        lines = file.read().split("\n")
    blocks = []
    for number, line in enumerate(lines):
        marker = MARKER.match(line)
        if not marker:
            if line.startswith(("<!-- commands:", "<!-- file:")):
                raise DocFault(f"{path}:{number + 1}: a marker the tests cannot read: {line}")
            continue
        kind, name, rest = marker.groups()
        attributes = dict(item.split("=", 1) for item in rest.split())
        if number + 1 >= len(lines) or not FENCE.match(lines[number + 1]):
            raise DocFault(f"{path}:{number + 1}: marker '{name}' is not followed by a fenced block")
        end = next((i for i in range(number + 2, len(lines)) if FENCE.match(lines[i])), None)
        if end is None:
            raise DocFault(f"{path}:{number + 2}: the block of '{name}' is not closed")
        blocks.append(Block(kind, name, attributes, "\n".join(lines[number + 2:end]) + "\n", number + 1))
    return blocks


def debian_release():
    """The major version of this machine's Debian release."""
    with open("/etc/os-release", encoding="utf-8") as file:
        fields = dict(line.rstrip("\n").split("=", 1) for line in file if "=" in line)
    return fields.get("VERSION_ID", "").strip('"').split(".")[0]


def select(blocks, kind, name, release):
    """The one block of that kind and name for this release."""
    found = [block for block in blocks if block.kind == kind and block.name == name
             and block.attributes.get("debian", release) == release]
    if len(found) != 1:
        where = ", ".join(f"line {block.line}" for block in found) or "none"
        raise DocFault(f"the document has {len(found)} '{kind}: {name}' blocks for Debian {release} ({where}), not one")
    return found[0]


def installed(packages):
    """The packages of the list that dpkg reports installed."""
    done = subprocess.run(["dpkg-query", "-W", "-f", "${Package} ${db:Status-Status}\n", *packages],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return {line.split()[0] for line in done.stdout.splitlines() if line.endswith(" installed")}


def script(blocks, names, release, installed_here=installed):
    """The bash script of the named command blocks, in that order, with
    each `apt-get install` line checked and left out."""
    parts = ["set -euxo pipefail"]
    for name in names:
        block = select(blocks, "commands", name, release)
        for line in block.text.splitlines():
            apt = APT_INSTALL.match(line)
            if apt:
                packages = apt.group(1).split()
                missing = sorted(set(packages) - installed_here(packages))
                if missing:
                    raise DocFault(f"block '{name}' (line {block.line}) installs packages not installed here: "
                                   + " ".join(missing))
                parts.append(f": checked, not run: {line}")
            else:
                parts.append(line)
    return "\n".join(parts) + "\n"
