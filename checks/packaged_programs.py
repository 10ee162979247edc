"""packaged_programs.py WINE_EXEC FOLDER: the packaged Windows programs
run from where the package put them (FOLDER, /usr/share/calvex), under
Wine, in the session that WINE_EXEC runs programs in.

The probe prints its two lines, byte for byte: ` 1` and ` 12`, each ended
by CR LF. The greeter parent starts the packaged childgreeter.exe, sends
it a message, finds its box and presses OK: its report shows the box with
the caption `Vek` and the message as its text, and it ends with 0 only
when the 29-byte greeting came back. Each fault names the program and the
rule; exit status 0 when there is none.
"""

import subprocess
import sys

PROBE_OUTPUT = b" 1\r\n 12\r\n"
MESSAGE = "Hello from the package"
BOX_LINE = f'parent: box caption "Vek", text "{MESSAGE}"; pressing OK'


def run(wine_exec, *args):
    return subprocess.run([wine_exec, *args], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)


def probe_faults(wine_exec, folder):
    program = f"{folder}/arithprobe.exe"
    done = run(wine_exec, program)
    if done.returncode != 0:
        return [f"{program}: exit status {done.returncode}, expected 0"]
    if done.stdout != PROBE_OUTPUT:
        return [f"{program}: printed {done.stdout!r}, expected {PROBE_OUTPUT!r}"]
    return []


def greeter_faults(wine_exec, folder):
    child = "Z:" + f"{folder}/childgreeter.exe".replace("/", "\\")
    done = run(wine_exec, f"{folder}/greeterparent.exe", "--press-ok", "--child", child, MESSAGE)
    report = done.stdout.decode("utf-8", "replace")
    found = []
    if BOX_LINE not in report.splitlines():
        found.append(f"{child}: no line `{BOX_LINE}` in the parent's report")
    if done.returncode != 0:
        found.append(f"{child}: the parent ended with {done.returncode}: no greeting came back")
    if found:
        found.append("the parent's report:\n" + report)
    return found


def main(arguments):
    if len(arguments) != 2:
        print("usage: packaged_programs.py WINE_EXEC FOLDER", file=sys.stderr)
        return 2
    wine_exec, folder = arguments
    found = probe_faults(wine_exec, folder) + greeter_faults(wine_exec, folder)
    for fault in found:
        print(f"packaged_programs: {fault}")
    if not found:
        print(f"packaged_programs: the probe and the greeter in {folder} ran as they should")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
