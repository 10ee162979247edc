"""display_separation: the pictures keep their Wine session's display to
themselves, as plain ctest (no preset, no resource file) schedules the
tests.

The pictures find windows by their title, so no other test may draw on
their display while they run. A test reaches a session's display through
the session folder that CALVEX_WINE_SESSION names in its environment
(scripts/wine-exec reads it), whatever fixtures it requires; so the tests
that share the pictures' display are those whose environment names the
pictures' session folder. Each of them must hold a lock that the pictures
hold too, and no two of them the same lock, which would keep them from
running side by side. Pictures with no session named run in a session of
their own (scripts/pictures.sh) and share nothing.

The listing is `ctest --show-only=json-v1`, read with `json`.
"""

import json
import subprocess

PICTURES = "pictures"
SESSION_VARIABLE = "CALVEX_WINE_SESSION"


class Fault(Exception):
    """A listing the check cannot judge."""


def listing(ctest, build_dir):
    """The tests as plain ctest lists them for the tree."""
    done = subprocess.run([ctest, "--test-dir", str(build_dir), "--show-only=json-v1"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise Fault(f"ctest --show-only=json-v1 in {build_dir} failed ({done.returncode}):\n{done.stderr}")
    return json.loads(done.stdout)["tests"]


def property_value(test, name):
    """A test's property as a list (ctest lists a one-value property as a string)."""
    for item in test.get("properties", []):
        if item["name"] == name:
            value = item["value"]
            return value if isinstance(value, list) else [value]
    return []


def assigned(entries, variable):
    """The value `VAR=value` entries give the variable, the last one winning;
    None when none does."""
    value = None
    for entry in entries:
        name, _, rest = entry.partition("=")
        if name == variable:
            value = rest
    return value


def session_of(test):
    """The session folder the test's environment names, or None: ENVIRONMENT,
    then ENVIRONMENT_MODIFICATION's `VAR=op:value` entries in order."""
    given = assigned(property_value(test, "ENVIRONMENT"), SESSION_VARIABLE)
    value = given
    for entry in property_value(test, "ENVIRONMENT_MODIFICATION"):
        name, _, change = entry.partition("=")
        if name != SESSION_VARIABLE:
            continue
        operation, _, operand = change.partition(":")
        if operation == "set":
            value = operand
        elif operation == "unset":
            value = None
        elif operation == "reset":
            value = given
        else:
            raise Fault(f"{test['name']}: `{entry}` changes {SESSION_VARIABLE} in a way this check does not follow")
    return value


def pictures_test(tests):
    """The pictures' test, which must be listed."""
    for test in tests:
        if test["name"] == PICTURES:
            return test
    raise Fault(f"no test `{PICTURES}` among the tests ctest lists")


def problems(tests):
    """What lets a test draw on the pictures' display while they run, or
    keeps two such tests from running side by side, one line each."""
    pictures = pictures_test(tests)
    session = session_of(pictures)
    if session is None:
        return []
    held_by_pictures = set(property_value(pictures, "RESOURCE_LOCK"))
    found, holder = [], {}
    for test in tests:
        if test is pictures or session_of(test) != session:
            continue
        held = property_value(test, "RESOURCE_LOCK")
        for lock in held:
            if lock in holder:
                found.append(f"{test['name']} and {holder[lock]} both hold `{lock}`: they never run side by side")
            else:
                holder[lock] = test["name"]
        if not held_by_pictures & set(held):
            found.append(f"{test['name']} runs in the pictures' session {session} and holds no lock of the "
                         f"pictures (it holds: {held}): it may draw on their display while they run")
    return found
