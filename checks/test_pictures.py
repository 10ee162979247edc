"""The pictures' judgement (tests/check_pictures.sh --judge) over folders
made from each Wine's reference pictures (docs/ and tests/pictures/*/),
judged against all of them as the test judges: they pass as they are; a
box whose text was painted over with its face and a console whose second
number reads 11 for 12 fail, naming the picture; another reference's
pictures under this one's Wine fail; a Wine with no references is not
judged, and says so with the skip status.

Each case copies a reference folder and changes one thing with
ImageMagick's convert.
"""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

TOP = Path(__file__).resolve().parent.parent
CHECK = TOP / "tests/check_pictures.sh"
REFERENCES = [TOP / "docs"] + sorted(p for p in (TOP / "tests/pictures").iterdir() if p.is_dir())
BOX, CONSOLE = "childgreeter-box.png", "arithprobe-console.png"
SKIPPED = 77

# Where each Wine draws what the cases change: the box's line of text and
# its face's colour; the console's 8x16 cell of the "1" of the probe's
# second line " 12" and the cell of its "2", which the "1" is copied over
# to make " 11". Wine 10's title bars are 7 pixels taller than Wine 8's.
DRAWN = {
    "docs": ("rectangle 8,28 148,46", "#F5F5F5", "8x16+12+87", "+20+87"),
    "tests/pictures/wine-10.0": ("rectangle 8,35 148,53", "#F5F5F5", "8x16+12+94", "+20+94"),
}


def drawn(reference):
    name = reference.relative_to(TOP).as_posix()
    assert name in DRAWN, f"{name}: reference pictures with no entry in DRAWN, so no case changes them"
    return DRAWN[name]


def text_painted_over(folder, reference):
    text_area, face, _, _ = drawn(reference)
    subprocess.run(["convert", folder / BOX, "-fill", face, "-draw", text_area, folder / BOX], check=True)


def twelve_made_eleven(folder, reference):
    _, _, one, two = drawn(reference)
    path = folder / CONSOLE
    subprocess.run(["convert", path, "(", "+clone", "-crop", one, ")", "-geometry", two, "-composite", path],
                   check=True)


def other_references_pictures(folder, reference):
    # The pictures of the next reference, under this one's Wine.
    other = REFERENCES[(REFERENCES.index(reference) + 1) % len(REFERENCES)]
    for name in (BOX, CONSOLE):
        shutil.copy(other / name, folder / name)


def unknown_wine(folder, reference):
    (folder / "pictures-wine.txt").write_text("wine-0.9 (another)\n")


def no_wine_version(folder, reference):
    (folder / "pictures-wine.txt").unlink()


CASES = [
    # (id, the change, what the judgement's output must hold, exit status,
    #  the pictures at fault)
    ("as-committed", None, "compared: the same pixels as {reference}", 0, []),
    ("box-without-text", text_painted_over, f"pixels differ from {{reference}}/{BOX}", 1, [BOX]),
    ("console-other-numbers", twelve_made_eleven, f"pixels differ from {{reference}}/{CONSOLE}", 1, [CONSOLE]),
    ("another-wines-pictures", other_references_pictures, "from {reference}/", 1, [BOX, CONSOLE]),
    ("unknown-wine-not-judged", unknown_wine, "not judged: no reference pictures of 'wine-0.9 (another)'", SKIPPED,
     []),
    ("no-wine-version", no_wine_version, "FAIL: pictures-wine.txt was not made", 1, ["pictures-wine.txt"]),
]


@pytest.mark.parametrize("reference", REFERENCES, ids=[r.relative_to(TOP).as_posix() for r in REFERENCES])
@pytest.mark.parametrize("case,change,said,status,at_fault", CASES, ids=[c[0] for c in CASES])
def test_judgement(case, change, said, status, at_fault, reference, tmp_path):
    if change is other_references_pictures and len(REFERENCES) < 2:
        pytest.skip("one reference folder: no other Wine's pictures")
    folder = tmp_path / "made"
    shutil.copytree(reference, folder, ignore=shutil.ignore_patterns("*.md"))
    if change:
        change(folder, reference)
    # Judged against the tree's references, as the pictures' test judges.
    done = subprocess.run([str(CHECK), "--judge", str(folder)], capture_output=True, text=True,
                          env=dict(os.environ, LC_ALL="C"))
    output = done.stdout + done.stderr
    said = said.format(reference=reference)
    assert said in output, f"{case}: expected {said!r} in:\n{output}"
    assert done.returncode == status, f"{case}: exit status {done.returncode}, expected {status}:\n{output}"
    failures = [line for line in output.splitlines() if line.startswith("FAIL: ")]
    # Only the changed pictures at fault, each once.
    assert [name for name in at_fault if any(line.startswith(f"FAIL: {name}") for line in failures)] == at_fault, \
        f"{case}: expected faults of {at_fault}, got {failures}"
    assert len(failures) == len(at_fault), f"{case}: expected faults of {at_fault} alone, got {failures}"
