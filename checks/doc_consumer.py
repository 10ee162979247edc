"""doc_consumer: a consumer built by a document's own commands against the
release zip, in a fresh folder with a space in its path, then run under
Wine: it must print the five results of consumer/app.c and name, as the
calvex.dll it loaded, the copy beside it.

  doc_consumer.py DOC ZIP CONSUMER_DIR WORK_DIR WINE_EXEC PROGRAM BLOCK...

BLOCK: a `commands` block's name, or `file:PATH` for the file block that
the work folder holds at PATH (doc_commands). The work folder gets the zip
and CONSUMER_DIR's app.c, as a folder would hold them; PROGRAM is
where the commands leave the program, below the work folder. WORK_DIR is
named after the run (install_tree.run_folder).
"""

import os
import shutil
import subprocess
import sys

import doc_commands
import install_tree


class Failed(Exception):
    pass


def prepare(work, zip_path, consumer_dir, blocks, names, release):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    shutil.copy(zip_path, work)
    shutil.copy(os.path.join(consumer_dir, "app.c"), work)
    for name in names:
        if name.startswith("file:"):
            path = name[len("file:"):]
            with open(os.path.join(work, path), "w", encoding="utf-8") as file:
                file.write(doc_commands.select(blocks, "file", path, release).text)


def build(work, blocks, names, release):
    commands = doc_commands.script(blocks, [name for name in names if not name.startswith("file:")], release)
    print(commands)
    done = subprocess.run(["bash", "-c", commands], cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    print(done.stdout)
    if done.returncode != 0:
        raise Failed(f"the document's commands ended with {done.returncode} (their output is above)")


def run(program, wine_exec, consumer_dir):
    """Runs the program in its folder; its output must be app.c's results
    and the path of the calvex.dll beside it, byte for byte."""
    folder = os.path.dirname(program)
    with open(os.path.join(consumer_dir, "app-output.txt"), encoding="utf-8") as file:
        lines = file.read().splitlines()
    lines.append("calvex.dll = Z:" + os.path.join(folder, "calvex.dll").replace("/", "\\"))
    expected = "".join(line + "\r\n" for line in lines).encode("utf-8")
    done = subprocess.run([wine_exec, program], cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0 or done.stdout != expected:
        raise Failed(f"{program} ended with {done.returncode} and printed\n{done.stdout!r}\nexpected\n{expected!r}\n"
                     + done.stderr.decode(errors="replace"))
    print(f"{program} printed the five results, run with the calvex.dll beside it")


def main(doc, zip_path, consumer_dir, work_dir, wine_exec, program, *names):
    work = os.path.join(install_tree.run_folder(work_dir), "a folder")
    release = doc_commands.debian_release()
    blocks = doc_commands.read_blocks(doc)
    prepare(work, zip_path, consumer_dir, blocks, names, release)
    build(work, blocks, names, release)
    run(os.path.join(work, program), wine_exec, consumer_dir)


if __name__ == "__main__":
    try:
        main(*sys.argv[1:])
    except (Failed, doc_commands.DocFault) as failure:
        sys.exit(f"doc_consumer: {failure}")
