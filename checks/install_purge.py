"""install_purge.py PACKAGE...: the packages install, purge, and leave
nothing behind, as Debian's piuparts judges a package.

Run as root where the packages can be installed with apt (autopkgtest's
testbed, whose own repository holds the packages under test), before
anything has installed them: debian/tests/control runs it first, its
dependencies leaving the packages out. The file system is listed, the
packages are installed and purged, and the file system is listed once
more. Faults: a package dpkg knows before the install (the state before
it cannot be seen then: a file its scripts left would pass for the
machine's own), an apt step that fails, a package dpkg still knows after
the purge (its status as dpkg-query reports it), a path the purge
left (there after, not before) and a path there before and gone after.
The packages are installed again at the end for whatever runs next. Exit
status 0 when there is no fault.
"""

import os
import subprocess
import sys

# Where the packages' files go, read whole.
LISTED_ROOTS = ("/etc", "/opt", "/srv", "/usr", "/var")
# What changes whichever package comes and goes: apt's and dpkg's own
# records, caches, logs and scratch folders (piuparts leaves the same out).
VOLATILE = (
    "/etc/ld.so.cache",
    "/var/backups",
    "/var/cache",
    "/var/lib/apt",
    "/var/lib/dpkg",
    "/var/log",
    "/var/tmp",
)


def volatile(path):
    return any(path == top or path.startswith(top + "/") for top in VOLATILE)


def file_system():
    """Every path below the listed roots, volatile places left out."""
    paths = set()
    for root in LISTED_ROOTS:
        for top, folders, names in os.walk(root):
            folders[:] = [name for name in folders if not volatile(os.path.join(top, name))]
            paths.update(os.path.join(top, name) for name in folders + names)
    return {path for path in paths if not volatile(path)}


def apt(*args):
    """Runs apt-get; a fault naming the step when it fails."""
    command = ["apt-get", "-y", "-o", "DPkg::Lock::Timeout=900", *args]
    done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True,
                          env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    if done.returncode == 0:
        return []
    return [f"`{' '.join(command)}` failed (exit status {done.returncode}):\n{done.stdout}"]


def dpkg_statuses(packages):
    """Package name to its Status, for those of the packages dpkg knows
    (dpkg-query names the others on standard error and exits 1)."""
    done = subprocess.run(["dpkg-query", "--show", "--showformat=${Package}\t${Status}\n", *packages],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True)
    return dict(line.split("\t", 1) for line in done.stdout.splitlines())


def known(packages, when):
    """The packages dpkg knows in any state but not-installed, as faults."""
    statuses = dpkg_statuses(packages)
    return [f"{package} is known to dpkg {when}: Status: {statuses[package]}"
            for package in packages
            if package in statuses and not statuses[package].endswith(" not-installed")]


def compared(before, after):
    """The faults of the file system after the purge against before."""
    return ([f"left behind by the purge: {path}" for path in sorted(after - before)] +
            [f"gone after the purge, there before the install: {path}" for path in sorted(before - after)])


def faults(packages):
    found = known(packages, "before the install, so the state before it cannot be seen")
    if found:
        return found
    before = file_system()
    found = apt("install", "--no-install-recommends", *packages)
    if found:
        return found
    found = apt("purge", *packages)
    if found:
        return found
    return known(packages, "after the purge") + compared(before, file_system())


def main(packages):
    if not packages:
        print("usage: install_purge.py PACKAGE...", file=sys.stderr)
        return 2
    found = faults(packages)
    reinstalled = apt("install", "--no-install-recommends", *packages)
    for fault in found + reinstalled:
        print(f"install_purge: {' '.join(packages)}: {fault}")
    if not found + reinstalled:
        print(f"install_purge: {' '.join(packages)} installed and purged, nothing left")
    return 1 if found + reinstalled else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
