"""The check kit as a user meets it: its zip unpacked, its runner run.

The kit (`calvex-VERSION-win32-checks.zip`) holds the deliverables in
bin/, every test program with its fixtures below tests/, and
run-checks.cmd, under one top folder. These are the steps test_kit.py
takes with it: unpack it, see that the release's library is in bin/ and
nowhere else, run the runner with cmd under Wine, judge what the runner
printed and the status it ended with, and write its programs as JUnit test
cases for the totals.

The runner's lines judged here:
  passed  NAME  DETAILS
  FAILED  NAME  DETAILS  (exit status N; output in FOLDER\\NAME.txt)
  MISSING  NAME  (WHY)
  N passed, N failed
  The output of each program is in FOLDER      (only when a program failed)
"""

import os
import re
import subprocess
import sys
import zipfile

import junit

PROGRAM_LINE = re.compile(r"(passed|FAILED|MISSING)  (\S+)(?:  (.*))?")
FAILED_DETAILS = re.compile(r"(.*)  \(exit status (-?[1-9][0-9]*); output in (.+)\)")
FOLDER_LINE = "The output of each program is in "
LIBRARY = "calvex.dll"
TIME = re.compile(r"(\d+) ms")


class KitFault(Exception):
    """The kit or its runner broke a rule; the text names the run and the rule."""


def unpack(zip_path, folder, top):
    """Unpacks the zip below `folder`; its one top folder must be `top`."""
    with zipfile.ZipFile(zip_path) as archive:
        tops = sorted({name.split("/", 1)[0] for name in archive.namelist()})
        if tops != [top]:
            raise KitFault(f"{zip_path}: holds {tops} at its top, not one folder {top}")
        archive.extractall(folder)
    return os.path.join(folder, top)


def library_copies(kit):
    """Every file below `kit` named calvex.dll in any letter case, as the
    loader would take it, relative with forward slashes, sorted."""
    found = []
    for folder, _, files in os.walk(kit):
        for name in files:
            if name.lower() == LIBRARY:
                found.append(os.path.relpath(os.path.join(folder, name), kit).replace(os.sep, "/"))
    return sorted(found)


def check_library_once(kit, release):
    """The release's library is bin/calvex.dll, the bytes of `release`;
    every other calvex.dll lies below tests/fixtures/ and is not those
    bytes (a stand-in, or the second link the relocation proof compares
    with). A copy anywhere else, or of the release's bytes, would be the
    library some test loads in place of bin/'s."""
    with open(release, "rb") as file:
        release_bytes = file.read()
    copies = library_copies(kit)
    if "bin/calvex.dll" not in copies:
        raise KitFault(f"{kit}: no bin/calvex.dll (it holds {LIBRARY} at {copies})")
    with open(os.path.join(kit, "bin", LIBRARY), "rb") as file:
        if file.read() != release_bytes:
            raise KitFault(f"{kit}: bin/calvex.dll is not the build's {release}")
    for copy in copies:
        if copy == "bin/calvex.dll":
            continue
        if not copy.startswith("tests/fixtures/"):
            raise KitFault(f"{kit}: holds {copy}, outside bin/ and the fixtures: the release's library is in bin/ once")
        with open(os.path.join(kit, copy), "rb") as file:
            if file.read() == release_bytes:
                raise KitFault(f"{kit}: {copy} is the release's library again: it is in bin/ once")


def run_runner(wine_exec, kit, names, environment):
    """Runs the kit's run-checks.cmd with cmd under Wine, given `names`, in
    the kit's folder (Wine starts cmd in the same folder as Z:\\...); its
    output (lines without their \\r) and its exit status. The runner is
    named without a folder: cmd /c, on Windows as in Wine, takes the first
    and the last quote of its command line away when it holds more than
    two, so a quoted path followed by an empty name ("") is no command."""
    done = subprocess.run([wine_exec, "cmd", "/c", "run-checks.cmd", *names], cwd=kit, env=environment,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    output = done.stdout.decode("utf-8", "replace").replace("\r", "")
    print(output)
    print(done.stderr.decode("utf-8", "replace"), file=sys.stderr)
    return output, done.returncode


def program_lines(output):
    """The runner's lines for programs and names, in its order, as
    (result, name, details) tuples (details None when the line ends at
    the name)."""
    return [match.groups() for match in map(PROGRAM_LINE.fullmatch, output.split("\n")) if match]


def output_folder(output):
    """The folder the runner says holds the programs' output, or None."""
    named = [line[len(FOLDER_LINE):] for line in output.split("\n") if line.startswith(FOLDER_LINE)]
    if len(named) > 1:
        raise KitFault(f"the runner names the output folder {len(named)} times")
    return named[0] if named else None


def parse_expected(line):
    """An expected line: (result, name, the whole line or None): a line of
    result and name alone checks only those, where a program's time varies."""
    result, name, details = PROGRAM_LINE.fullmatch(line).groups()
    return result, name, None if details is None else line


def judge_line(run, line, folder):
    """A FAILED line without its output file, which must be NAME.txt in
    the folder the runner names (so a failed program makes it name one):
    the line as the expected one reads."""
    result, name, details = line
    if details is None:
        raise KitFault(f"{run}: the runner's line '{result}  {name}' says nothing after the name")
    if result != "FAILED":
        return f"{result}  {name}  {details}"
    failed = FAILED_DETAILS.fullmatch(details)
    if not failed:
        raise KitFault(f"{run}: the runner's line '{result}  {name}' gives no exit status and output file")
    summary, status, log = failed.groups()
    if folder is None:
        raise KitFault(f"{run}: the runner does not name the folder of the programs' output")
    if log != f"{folder}\\{name}.txt":
        raise KitFault(f"{run}: the runner's line '{result}  {name}' names the output file '{log}', "
                       f"not {name}.txt in the folder it names ('{folder}')")
    return f"{result}  {name}  {summary}  (exit status {status})"


def judge_run(run, output, status, expected_status, expected):
    """The runner's program lines are exactly `expected`, in its order; its
    summary counts them (a MISSING line as a failure); it names its output
    folder exactly when a program failed; it ends with `expected_status`."""
    lines = program_lines(output)
    heads = [f"{result}  {name}" for result, name, _ in lines]
    wanted = [parse_expected(line) for line in expected]
    if heads != [f"{result}  {name}" for result, name, _ in wanted]:
        raise KitFault(f"{run}: the runner's program lines are {heads}, not {[line for line in expected]}")
    folder = output_folder(output)
    for line, (_, _, whole) in zip(lines, wanted):
        seen = judge_line(run, line, folder)
        if whole is not None and seen != whole:
            raise KitFault(f"{run}: the runner's line is '{seen}', not '{whole}'")
    passed = sum(result == "passed" for result, _, _ in lines)
    summary = f"{passed} passed, {len(lines) - passed} failed"
    if summary not in output.split("\n"):
        raise KitFault(f"{run}: no summary '{summary}'")
    programs_failed = any(result == "FAILED" for result, _, _ in lines)
    if not programs_failed and folder is not None:
        raise KitFault(f"{run}: the runner names a folder of output although no program failed")
    if status != expected_status:
        raise KitFault(f"{run}: the runner ended with {status}, not {expected_status}")


def junit_case(program, line):
    """One program as a JUnit case: passed, or failed with the runner's
    line (or its lack) as the failure's message."""
    if line is None:
        return junit.Case(program, f"no line for {program} in the runner's output", 0.0)
    result, _, details = line
    took = TIME.match(details or "")
    seconds = int(took.group(1)) / 1000 if took else 0.0
    failure = None if result == "passed" else f"{result}  {program}  {details or ''}".rstrip()
    return junit.Case(program, failure, seconds)


def write_junit(path, output, programs):
    """The kit's `programs` as JUnit test cases in `path` (junit.write_junit),
    so that the totals count them with ctest's own tests; a program without
    a line of its own counts as failed."""
    by_name = {name: (result, name, details) for result, name, details in program_lines(output)}
    junit.write_junit(path, "check_kit", [junit_case(program, by_name.get(program)) for program in programs])
