"""package_install: the build installed into a fresh prefix holds exactly
the shipped files, the user guide as the reader needs it and the built
deliverables byte for byte; a second install over it changes nothing.

  package_install.py CMAKE BUILD_DIR PREFIX

PREFIX is given the install prefix's suffix (install_tree.install_prefix):
the consumer tests find the tree there.
"""

import os
import shutil
import subprocess
import sys

import install_tree

EXPECTED_FILES = [
    "bin/arithprobe.exe",
    "bin/calvex.dll",
    "bin/childgreeter.exe",
    "bin/greeterparent.exe",
    "include/calvex.h",
    "lib/calvex.def",
    "lib/calvex.lib",
    "lib/cmake/calvex/calvexConfig.cmake",
    "lib/cmake/calvex/calvexConfigVersion.cmake",
    "lib/cmake/calvex/calvexTargets-release.cmake",
    "lib/cmake/calvex/calvexTargets.cmake",
    "lib/libcalvex.dll.a",
    "lib/pkgconfig/calvex.pc",
    "share/doc/calvex/using-calvex.md",
]

# The user guide: docs/using.md with the README's contract in its place,
# its parts in the reader's order.
GUIDE = "share/doc/calvex/using-calvex.md"
GUIDE_PARTS = [
    "# Using calvex ",
    "\n## What a release holds\n",
    "\n## The contract\n",
    "\n| 5 | `MathSub` |",
    "\n- Loading the library leaves the loading thread's x87 unit initialised",
    "\n## Calling it\n",
    "\n## Linking it\n",
    "\n### MSVC-style toolchains\n",
]
# What belongs to the sources only: markers and links back into them.
GUIDE_LEFTOVERS = ["<!--", "](../", "README.md"]
DELIVERABLES = ["bin/calvex.dll", "bin/arithprobe.exe", "bin/childgreeter.exe"]


class Failed(Exception):
    pass


def install(cmake, build_dir, prefix):
    done = subprocess.run([cmake, "--install", build_dir, "--prefix", prefix],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise Failed(f"cmake --install {build_dir} --prefix {prefix} failed ({done.returncode}):\n{done.stderr}")


def check_files(prefix):
    installed = install_tree.tree_files(prefix)
    if installed != EXPECTED_FILES:
        extra = sorted(set(installed) - set(EXPECTED_FILES))
        lacking = sorted(set(EXPECTED_FILES) - set(installed))
        raise Failed(f"{prefix}: installed files not expected: {extra}; expected files not installed: {lacking}")


def check_guide(prefix):
    with open(os.path.join(prefix, GUIDE), encoding="utf-8") as file:
        guide = file.read()
    at = 0
    for part in GUIDE_PARTS:
        found = guide.find(part, at)
        if found == -1:
            raise Failed(f"{GUIDE}: no '{part.strip()}' after the parts before it")
        at = found
    for leftover in GUIDE_LEFTOVERS:
        if leftover in guide:
            raise Failed(f"{GUIDE}: holds '{leftover}', which belongs to the sources only")


def check_deliverables(build_dir, prefix):
    for path in DELIVERABLES:
        with open(os.path.join(build_dir, path), "rb") as built, open(os.path.join(prefix, path), "rb") as installed:
            if built.read() != installed.read():
                raise Failed(f"installed {path} differs from the built one")


def check_reinstall(cmake, build_dir, prefix):
    first = install_tree.tree_digest(prefix)
    install(cmake, build_dir, prefix)
    changes = install_tree.differences("the first install", first, "the second", install_tree.tree_digest(prefix))
    if changes:
        raise Failed(f"a second install over {prefix} changed it:\n  " + "\n  ".join(changes))


def main(cmake, build_dir, prefix):
    prefix = install_tree.install_prefix(prefix)
    shutil.rmtree(prefix, ignore_errors=True)
    install(cmake, build_dir, prefix)
    check_files(prefix)
    check_guide(prefix)
    check_deliverables(build_dir, prefix)
    check_reinstall(cmake, build_dir, prefix)
    print(f"{prefix}: the shipped files, installed twice alike")


if __name__ == "__main__":
    try:
        main(*sys.argv[1:])
    except Failed as failure:
        sys.exit(f"package_install: {failure}")
