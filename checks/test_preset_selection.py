"""What each test preset runs, as ctest selects it in this tree, alone and
with the command line's label filters: the quick pass leaves out every
slow test however it is asked for (a preset's label filter and the
command line's combine: a preset that left tests out by label exclusion
would let `-LE slow` leave out only the tests that match both), and it
keeps every other test of the preset's; no test is left out of both
presets.

The presets are the project's own, copied into a scratch folder with
every configure preset's tree made this one (ctest takes a test preset's
tree from its configure preset, and a tree of the other build may not be
there), and without the JUnit file, so that listing writes none.

Inputs (ENVIRONMENT of the test): CTEST, SOURCE_DIR (where
CMakePresets.json lies), BUILD_DIR (the tree whose tests are listed).
"""

import json
import os
import subprocess
import tempfile

import pytest

PRESETS = ("default", "clang")
# (command-line filter, whether a test passes it, by its labels)
FILTERS = [
    pytest.param(["-LE", "slow"], lambda labels: "slow" not in labels, id="-LE slow"),
    pytest.param(["-L", "wine", "-LE", "slow"], lambda labels: "wine" in labels and "slow" not in labels,
                 id="-L wine -LE slow"),
    pytest.param(["-LE", "^slow$"], lambda labels: "slow" not in labels, id="-LE ^slow$"),
]


@pytest.fixture(scope="module")
def presets_here():
    """A folder holding the project's presets, their trees this one."""
    with open(os.path.join(os.environ["SOURCE_DIR"], "CMakePresets.json")) as file:
        presets = json.load(file)
    for preset in presets["configurePresets"]:
        preset["binaryDir"] = os.environ["BUILD_DIR"]
    for preset in presets["testPresets"]:
        preset.get("output", {}).pop("outputJUnitFile", None)
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "CMakePresets.json"), "w") as file:
            json.dump(presets, file)
        yield folder


def selected(folder, preset, *arguments):
    """{test name: its labels} of what `ctest --preset PRESET ARGUMENTS` runs here."""
    listing = subprocess.run([os.environ["CTEST"], "--preset", preset, "--show-only=json-v1", *arguments],
                             cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert listing.returncode == 0, f"ctest --preset {preset} {' '.join(arguments)}: {listing.stderr}"
    tests = {}
    for test in json.loads(listing.stdout)["tests"]:
        labels = next((p["value"] for p in test.get("properties", []) if p["name"] == "LABELS"), [])
        tests[test["name"]] = set([labels] if isinstance(labels, str) else labels)
    return tests


def every_test():
    listing = subprocess.run([os.environ["CTEST"], "--test-dir", os.environ["BUILD_DIR"], "--show-only=json-v1"],
                             stdout=subprocess.PIPE, check=True, text=True)
    return {test["name"] for test in json.loads(listing.stdout)["tests"]}


@pytest.mark.parametrize("preset", PRESETS)
@pytest.mark.parametrize("arguments,passes", FILTERS)
def test_quick_pass_leaves_out_every_slow_test_and_keeps_the_rest(presets_here, preset, arguments, passes):
    whole = selected(presets_here, preset)
    quick = selected(presets_here, preset, *arguments)
    slow = sorted(name for name, labels in quick.items() if "slow" in labels)
    assert not slow, f"ctest --preset {preset} {' '.join(arguments)} runs slow tests: {slow}"
    lost = sorted(name for name, labels in whole.items() if passes(labels) and name not in quick)
    assert not lost, f"ctest --preset {preset} {' '.join(arguments)} leaves out tests it should run: {lost}"


def test_every_test_is_run_by_a_preset(presets_here):
    run = set()
    for preset in PRESETS:
        run |= set(selected(presets_here, preset))
    left_out = sorted(every_test() - run)
    assert not left_out, f"no test preset runs {left_out}: give them a label that a preset selects"
