"""package_zip: the release zip, made with the build's CPack
configuration, holds the installed tree under one top folder, file for
file and byte for byte.

  package_zip.py BUILD_DIR PREFIX WORK_DIR CPACK TOP_FOLDER

PREFIX is the install prefix (install_tree.install_prefix), WORK_DIR is
named after the run (install_tree.run_folder).
"""

import os
import shutil
import subprocess
import sys
import zipfile

import install_tree


class Failed(Exception):
    pass


def make_zip(build_dir, work_dir, cpack, top):
    # The release as the tree makes it without a key: a signing key in the
    # caller's environment would sign its images (test release_signing
    # checks the signed release).
    unsigned = {name: value for name, value in os.environ.items()
                if name not in ("CALVEX_SIGNING_KEY", "CALVEX_SIGNING_PASSWORD_FILE")}
    done = subprocess.run([cpack, "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-B", work_dir],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=unsigned)
    if done.returncode != 0:
        raise Failed(f"cpack failed ({done.returncode}):\n{done.stdout}")
    return os.path.join(work_dir, f"{top}.zip")


def zip_digest(path, top):
    """{path below the top folder: SHA-256} of the zip's files; its
    entries must all lie in one top folder named `top`."""
    with zipfile.ZipFile(path) as archive:
        entries = archive.infolist()
        tops = sorted({entry.filename.split("/", 1)[0] for entry in entries})
        if tops != [top]:
            raise Failed(f"{path}: its top level holds {tops}, not one folder {top}")
        return {entry.filename[len(top) + 1:]: install_tree.digest(archive.read(entry))
                for entry in entries if not entry.is_dir()}


def main(build_dir, prefix, work_dir, cpack, top):
    prefix = install_tree.install_prefix(prefix)
    work_dir = install_tree.run_folder(work_dir)
    shutil.rmtree(work_dir, ignore_errors=True)
    os.makedirs(work_dir)
    path = make_zip(build_dir, work_dir, cpack, top)
    changes = install_tree.differences("the zip", zip_digest(path, top), "the install tree", install_tree.tree_digest(prefix))
    if changes:
        raise Failed(f"{path} does not hold the install tree {prefix}:\n  " + "\n  ".join(changes))
    print(f"{top}.zip ({os.path.getsize(path)} bytes) holds the installed tree")


if __name__ == "__main__":
    try:
        main(*sys.argv[1:])
    except Failed as failure:
        sys.exit(f"package_zip: {failure}")
