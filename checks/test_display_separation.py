"""The display separation check (display_separation.py) over the tree's own
listing, and over small listings that each break one of its rules.

The small listings: the pictures and two tests, `a` and `b`, in the 32-bit
session, each holding a lock of its own that the pictures hold, and `c`
in the 64-bit session, holding none; each row changes one thing.

Inputs (ENVIRONMENT of the test): CTEST, BUILD_DIR (the tree whose tests
are read).
"""

import os
import re

import pytest

import display_separation

SESSION32 = "/tree/wine-sessions/32"
SESSION64 = "/tree/wine-sessions/64"


def entry(name, session=None, locks=(), modifications=()):
    """A test as ctest's json-v1 lists it."""
    properties = [{"name": "FIXTURES_REQUIRED", "value": ["wine32" if session == SESSION32 else "wine64"]}]
    if session is not None:
        properties.append({"name": "ENVIRONMENT", "value": [f"CALVEX_WINE_SESSION={session}", "CALVEX_WINE_ARCH=32"]})
    if modifications:
        properties.append({"name": "ENVIRONMENT_MODIFICATION", "value": list(modifications)})
    if locks:
        # ctest lists a one-value property as a string.
        properties.append({"name": "RESOURCE_LOCK", "value": list(locks) if len(locks) > 1 else locks[0]})
    return {"name": name, "command": ["run", name], "properties": properties}


def listing(**changed):
    """The small listing, with tests replaced or added by name (None drops one)."""
    tests = {
        "pictures": entry("pictures", SESSION32, ("lock-a", "lock-b", "lock-pictures")),
        "a": entry("a", SESSION32, ("lock-a",)),
        "b": entry("b", SESSION32, ("lock-b",)),
        "c": entry("c", SESSION64),
    }
    tests.update(changed)
    return [test for test in tests.values() if test is not None]


CASES = [
    ("as_registered", listing(), None),
    ("lock_missing", listing(a=entry("a", SESSION32)),
     "a runs in the pictures' session /tree/wine-sessions/32 and holds no lock of the pictures (it holds: [])"),
    ("lock_not_held_by_pictures", listing(a=entry("a", SESSION32, ("lock-x",))),
     "a runs in the pictures' session /tree/wine-sessions/32 and holds no lock of the pictures (it holds: ['lock-x'])"),
    ("lock_shared", listing(b=entry("b", SESSION32, ("lock-a",))),
     "b and a both hold `lock-a`: they never run side by side"),
    # Requires the 64-bit session's fixture, yet its environment names the
    # 32-bit session: it draws on the pictures' display.
    ("session_named_without_its_fixture",
     listing(d={**entry("d", SESSION32), "properties": [{"name": "FIXTURES_REQUIRED", "value": ["wine64"]},
                                                        {"name": "ENVIRONMENT", "value": [f"CALVEX_WINE_SESSION={SESSION32}"]}]}),
     "d runs in the pictures' session /tree/wine-sessions/32 and holds no lock of the pictures"),
    ("session_set_by_modification", listing(c=entry("c", SESSION64, modifications=(f"CALVEX_WINE_SESSION=set:{SESSION32}",))),
     "c runs in the pictures' session /tree/wine-sessions/32 and holds no lock of the pictures"),
    ("session_unset_by_modification", listing(c=entry("c", SESSION32, modifications=("CALVEX_WINE_SESSION=unset:",))), None),
    ("session_reset_after_set",
     listing(c=entry("c", SESSION64, modifications=(f"CALVEX_WINE_SESSION=set:{SESSION32}", "CALVEX_WINE_SESSION=reset:"))),
     None),
    # A value put back: the pictures' session again after a change.
    ("session_reset_to_the_pictures",
     listing(c=entry("c", SESSION32, modifications=(f"CALVEX_WINE_SESSION=set:{SESSION64}", "CALVEX_WINE_SESSION=reset:"))),
     "c runs in the pictures' session /tree/wine-sessions/32 and holds no lock of the pictures"),
    ("session_set_back_after_unset",
     listing(c=entry("c", SESSION64, modifications=("CALVEX_WINE_SESSION=unset:", f"CALVEX_WINE_SESSION=set:{SESSION32}"))),
     "c runs in the pictures' session /tree/wine-sessions/32 and holds no lock of the pictures"),
    ("pictures_in_the_other_session", listing(pictures=entry("pictures", SESSION64, ("lock-a", "lock-b"))),
     "c runs in the pictures' session /tree/wine-sessions/64 and holds no lock of the pictures"),
    ("pictures_in_a_session_of_their_own", listing(pictures=entry("pictures")), None),
]


@pytest.mark.parametrize("case, tests, fault", CASES, ids=[case[0] for case in CASES])
def test_rules(case, tests, fault):
    found = display_separation.problems(tests)
    if fault is None:
        assert found == [], f"{case}: no fault expected, the check found {found}"
    else:
        assert len(found) == 1 and found[0].startswith(fault), \
            f"{case}: expected the one fault `{fault}...`, the check found {found}"


@pytest.mark.parametrize("tests, fault", [
    (listing(pictures=None), "no test `pictures` among the tests ctest lists"),
    (listing(a=entry("a", SESSION64, modifications=("CALVEX_WINE_SESSION=string_append:x",))),
     "a: `CALVEX_WINE_SESSION=string_append:x` changes CALVEX_WINE_SESSION in a way this check does not follow"),
], ids=["no_pictures", "session_changed_otherwise"])
def test_listing_not_judged(tests, fault):
    with pytest.raises(display_separation.Fault, match="^" + re.escape(fault)):
        display_separation.problems(tests)


def test_tree_as_plain_ctest_lists_it():
    tests = display_separation.listing(os.environ["CTEST"], os.environ["BUILD_DIR"])
    found = display_separation.problems(tests)
    assert found == [], f"{os.environ['BUILD_DIR']}: the pictures' display, as plain ctest schedules it:\n  " + "\n  ".join(found)
    # The tree's pictures share the 32-bit session, so the rules above were
    # applied to its tests, not passed over.
    pictures = display_separation.pictures_test(tests)
    session = os.path.join(os.environ["BUILD_DIR"], "wine-sessions", "32")
    assert display_separation.session_of(pictures) == session, f"the pictures do not name the 32-bit session {session}"
