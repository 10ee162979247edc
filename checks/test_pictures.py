"""The pictures' judgement (tests/check_pictures.sh --judge) over folders
made from the committed pictures: they pass as they are; a box whose text
was painted over with its face and a console whose second number reads 11
for 12 fail, naming the picture; another Wine's pictures are not compared.

Each case copies docs/ and changes one thing with ImageMagick's convert.
"""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

TOP = Path(__file__).resolve().parent.parent
CHECK = TOP / "tests/check_pictures.sh"
DOCS = TOP / "docs"
BOX, CONSOLE = "childgreeter-box.png", "arithprobe-console.png"

# The box's line of text, and its face's colour (the box in docs/).
BOX_TEXT_AREA, BOX_FACE = "rectangle 8,28 148,46", "#F5F5F5"
# The console's character cells are 8x16; the probe's second line " 12"
# starts at (4, 87): its "1" cell copied over its "2" makes " 11".
SECOND_LINE_ONE, SECOND_LINE_TWO = "8x16+12+87", "+20+87"


def text_painted_over(path):
    subprocess.run(["convert", path, "-fill", BOX_FACE, "-draw", BOX_TEXT_AREA, path], check=True)


def twelve_made_eleven(path):
    subprocess.run(["convert", path, "(", "+clone", "-crop", SECOND_LINE_ONE, ")", "-geometry", SECOND_LINE_TWO,
                    "-composite", path], check=True)


def other_wine(folder):
    (folder / "pictures-wine.txt").write_text("wine-0.9 (another)\n")


def no_wine_version(folder):
    (folder / "pictures-wine.txt").unlink()


CASES = [
    # (id, the change, what the judgement's output must hold, exit status)
    ("as-committed", None, "the same pixels as", 0),
    ("box-without-text", lambda f: text_painted_over(f / BOX), f"FAIL: {BOX}: ", 1),
    ("console-other-numbers", lambda f: twelve_made_eleven(f / CONSOLE), f"FAIL: {CONSOLE}: ", 1),
    ("another-wine-not-compared", other_wine, "note: not compared", 0),
    ("no-wine-version", no_wine_version, "FAIL: pictures-wine.txt was not made", 1),
]


@pytest.mark.parametrize("case,change,said,status", CASES, ids=[c[0] for c in CASES])
def test_judgement(case, change, said, status, tmp_path):
    folder = tmp_path / "made"
    shutil.copytree(DOCS, folder, ignore=shutil.ignore_patterns("*.md"))
    if change:
        change(folder)
    done = subprocess.run([str(CHECK), "--judge", str(folder), str(DOCS)], capture_output=True, text=True,
                          env=dict(os.environ, LC_ALL="C"))
    output = done.stdout + done.stderr
    assert said in output, f"{case}: expected {said!r} in:\n{output}"
    assert done.returncode == status, f"{case}: exit status {done.returncode}, expected {status}:\n{output}"
    failures = [line for line in output.splitlines() if line.startswith("FAIL: ")]
    if status:
        # The one changed picture at fault, and only for the comparison.
        assert len(failures) == 1, f"{case}: one fault expected, got {failures}"
    else:
        assert not failures, f"{case}: {failures}"
