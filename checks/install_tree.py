"""The package tests' install tree: where it lies and what it holds.

The package tests' folders are named as tests/packaging/run_folders.cmake
names them for the consumer scripts: the install prefix is always the
build check's (`-native`), which the consumers of both Wine prefixes read;
a work folder is named after the run that uses it, `-wineN` in a Wine
prefix (CALVEX_WINE_ARCH), `-native` for the build checks.
"""

import hashlib
import os


def install_prefix(path):
    """The install prefix below `path`, the one every run reads."""
    return f"{path}-native"


def run_folder(path):
    """A work folder `path` as this run names it."""
    arch = os.environ.get("CALVEX_WINE_ARCH")
    return f"{path}-{'native' if arch is None else 'wine' + arch}"


def tree_files(folder):
    """Every file below `folder`, relative with forward slashes, sorted."""
    found = []
    for parent, _, files in os.walk(folder):
        for name in files:
            found.append(os.path.relpath(os.path.join(parent, name), folder).replace(os.sep, "/"))
    return sorted(found)


def digest(content):
    return hashlib.sha256(content).hexdigest()


def tree_digest(folder):
    """{relative path: SHA-256} of every file below `folder`."""
    digests = {}
    for path in tree_files(folder):
        with open(os.path.join(folder, path), "rb") as file:
            digests[path] = digest(file.read())
    return digests


def differences(first_name, first, second_name, second):
    """What differs between two {path: digest} maps, one line a path; empty when none."""
    lines = [f"only in {first_name}: {path}" for path in sorted(first.keys() - second.keys())]
    lines += [f"only in {second_name}: {path}" for path in sorted(second.keys() - first.keys())]
    lines += [f"differs: {path}" for path in sorted(first.keys() & second.keys()) if first[path] != second[path]]
    return lines
