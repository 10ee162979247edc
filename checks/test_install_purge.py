"""install_purge.py's rules over stand-in packages: apt-get and dpkg-query
stand-ins first on PATH keep the packages' statuses in a folder and add
and remove files below scratch roots, which the check lists in place of
the machine's own. Each case breaks one rule, for one package of three
where the rule is a package's: first, in the middle or last.
"""

import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
import install_purge  # noqa: E402

PACKAGES = ["libcalvex-mingw-w64", "libcalvex-mingw-w64-dev", "calvex-programs-mingw-w64"]
POSITIONS = {"first": PACKAGES[0], "middle": PACKAGES[1], "last": PACKAGES[2]}

# apt-get -y -o ... install --no-install-recommends P... | purge P...
# STATE/<package> holds its status; ROOT the scratch file system.
#   STANDIN_FAILS     install, purge or reinstall: that step ends with 100
#   STANDIN_LEAVES    a path (below ROOT) the purge leaves
#   STANDIN_REMOVES   a path (below ROOT) the purge removes that was there before
#   STANDIN_KEEPS     a package the purge leaves as config-files
APT_GET = r"""#!/usr/bin/env bash
while [ "$1" != install ] && [ "$1" != purge ]; do shift; done
step="$1"; shift
[ "$1" != --no-install-recommends ] || shift
if [ "$step" = install ] && [ -e "$STATE/.purged" ]; then step=reinstall; fi
[ "${STANDIN_FAILS:-}" != "$step" ] || { echo "E: the stand-in's $step failed"; exit 100; }
for package; do
  if [ "$step" = purge ]; then
    rm -rf "$ROOT/usr/share/$package"
    if [ "$package" = "${STANDIN_KEEPS:-}" ]; then echo "deinstall ok config-files" > "$STATE/$package"
    else rm -f "$STATE/$package"; fi
  else
    mkdir -p "$ROOT/usr/share/$package" && touch "$ROOT/usr/share/$package/file"
    echo "install ok installed" > "$STATE/$package"
  fi
done
if [ "$step" = purge ]; then
  touch "$STATE/.purged"
  [ -z "${STANDIN_LEAVES:-}" ] || { mkdir -p "$(dirname "$ROOT$STANDIN_LEAVES")"; touch "$ROOT$STANDIN_LEAVES"; }
  [ -z "${STANDIN_REMOVES:-}" ] || rm -f "$ROOT$STANDIN_REMOVES"
fi
exit 0
"""
# dpkg-query --show --showformat=... P...: the known ones, as dpkg-query prints them.
DPKG_QUERY = r"""#!/usr/bin/env bash
shift 2
status=0
for package; do
  if [ -f "$STATE/$package" ]; then printf '%s\t%s\n' "$package" "$(cat "$STATE/$package")"
  else echo "dpkg-query: no packages found matching $package" >&2; status=1; fi
done
exit $status
"""


@pytest.fixture
def machine(tmp_path, monkeypatch):
    """A scratch file system and package database; returns a function that
    sets a package's status before the check runs."""
    root, state, tools = tmp_path / "root", tmp_path / "state", tmp_path / "tools"
    for folder in ("etc", "usr/share/doc", "var/cache/apt", "var/lib/dpkg"):
        (root / folder).mkdir(parents=True)
    (root / "etc/machine.conf").write_text("the machine's own\n")
    state.mkdir()
    tools.mkdir()
    for name, text in (("apt-get", APT_GET), ("dpkg-query", DPKG_QUERY)):
        (tools / name).write_text(text)
        (tools / name).chmod(0o755)
    monkeypatch.setenv("PATH", f"{tools}:{os.environ['PATH']}")
    monkeypatch.setenv("STATE", str(state))
    monkeypatch.setenv("ROOT", str(root))
    monkeypatch.setattr(install_purge, "LISTED_ROOTS", (str(root / "etc"), str(root / "usr"), str(root / "var")))
    monkeypatch.setattr(install_purge, "VOLATILE", tuple(str(root) + top for top in install_purge.VOLATILE))
    return lambda package, status: (state / package).write_text(status + "\n")


def faults_of(capsys):
    return [line for line in capsys.readouterr().out.splitlines() if line]


CASES = [
    # (id, package statuses before, environment, what a fault names, or None)
    ("clean", {}, {}, None),
    ("purged-before-is-no-fault", {PACKAGES[1]: "unknown ok not-installed"}, {}, None),
    ("left-in-a-volatile-place", {}, {"STANDIN_LEAVES": "/var/cache/apt/archives/partial/x.deb"}, None),
    *[(f"installed-before-{where}", {package: "install ok installed"}, {},
       f"{package} is known to dpkg before the install") for where, package in POSITIONS.items()],
    ("config-files-before", {PACKAGES[1]: "deinstall ok config-files"}, {},
     f"{PACKAGES[1]} is known to dpkg before the install, so the state before it cannot be seen: "
     "Status: deinstall ok config-files"),
    ("half-installed-before", {PACKAGES[2]: "install reinstreq half-installed"}, {},
     f"{PACKAGES[2]} is known to dpkg before the install"),
    ("install-fails", {}, {"STANDIN_FAILS": "install"}, "install --no-install-recommends"),
    ("purge-fails", {}, {"STANDIN_FAILS": "purge"}, f"purge {' '.join(PACKAGES)}` failed (exit status 100)"),
    ("reinstall-fails", {}, {"STANDIN_FAILS": "reinstall"}, "E: the stand-in's reinstall failed"),
    *[(f"config-files-after-{where}", {}, {"STANDIN_KEEPS": package},
       f"{package} is known to dpkg after the purge: Status: deinstall ok config-files")
      for where, package in POSITIONS.items()],
    ("file-left", {}, {"STANDIN_LEAVES": "/etc/calvex/left.conf"}, "left behind by the purge: {root}/etc/calvex/left.conf"),
    ("file-removed", {}, {"STANDIN_REMOVES": "/etc/machine.conf"},
     "gone after the purge, there before the install: {root}/etc/machine.conf"),
]


@pytest.mark.parametrize("case,before,environment,fault", CASES, ids=[c[0] for c in CASES])
def test_rules(case, before, environment, fault, machine, monkeypatch, capsys, tmp_path):
    for package, status in before.items():
        machine(package, status)
    for name, value in environment.items():
        monkeypatch.setenv(name, value)
    status = install_purge.main(PACKAGES)
    printed = faults_of(capsys)
    if fault is None:
        assert status == 0 and printed == [f"install_purge: {' '.join(PACKAGES)} installed and purged, nothing left"], \
            f"{case}: status {status}: {printed}"
        return
    fault = fault.format(root=tmp_path / "root")
    assert status == 1, f"{case}: status {status}, expected 1: {printed}"
    assert any(fault in line for line in printed), f"{case}: no fault naming {fault!r} in {printed}"
    # A package's fault names that package alone.
    named = {package for package in PACKAGES if any(f"{package} is known" in line for line in printed)}
    assert named == {package for package in PACKAGES if f"{package} is known" in fault}, f"{case}: {printed}"


def test_usage(capsys):
    assert install_purge.main([]) == 2
    assert "usage" in capsys.readouterr().err
