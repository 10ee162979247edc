"""display_separation: the pictures keep the 32-bit session's display to
themselves, as plain ctest (no preset, no resource file) schedules the
tests.

The pictures find windows by their title on that display, so no other
test of the session may run beside them. From the tests as
`ctest --show-only=json-v1` lists them: the pictures need the session
(fixture wine32); every other test that needs it holds a lock that the
pictures hold too; and no two of those tests hold the same lock, which
would keep them from running side by side.

  display_separation.py CTEST BUILD_DIR
"""

import json
import subprocess
import sys

SESSION = "wine32"
PICTURES = "pictures"


def listing(ctest, build_dir):
    done = subprocess.run([ctest, "--test-dir", build_dir, "--show-only=json-v1"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit(f"display_separation: ctest --show-only=json-v1 failed ({done.returncode}):\n{done.stderr}")
    return json.loads(done.stdout)


def property_value(test, name):
    """A test's property as a list (ctest lists a one-value property as a string)."""
    for item in test.get("properties", []):
        if item["name"] == name:
            value = item["value"]
            return value if isinstance(value, list) else [value]
    return []


def session_locks(tests):
    """{test name: its locks} for every test that needs the 32-bit session."""
    return {test["name"]: property_value(test, "RESOURCE_LOCK")
            for test in tests if SESSION in property_value(test, "FIXTURES_REQUIRED")}


def problems(locks):
    """What lets a test of the session run beside the pictures, or keeps
    two of them from running side by side, one line each."""
    pictures = set(locks.pop(PICTURES))
    found, holder = [], {}
    for test, held in locks.items():
        for lock in held:
            if lock in holder:
                found.append(f"{test} and {holder[lock]} both hold `{lock}`: they never run side by side")
            else:
                holder[lock] = test
        if not pictures & set(held):
            found.append(f"{test} holds no lock of the pictures (it holds: {held}): it may run beside them")
    return found


def main(ctest, build_dir):
    locks = session_locks(listing(ctest, build_dir)["tests"])
    if PICTURES not in locks:
        sys.exit(f"display_separation: no test `{PICTURES}` in the 32-bit session among the tests ctest lists in {build_dir}")
    found = problems(locks)
    if found:
        sys.exit("display_separation: the 32-bit session's display, as plain ctest schedules it:\n  " + "\n  ".join(found))
    print(f"pictures: apart from each of the {len(locks)} other tests in the 32-bit session, which hold a lock each")


if __name__ == "__main__":
    main(*sys.argv[1:])
