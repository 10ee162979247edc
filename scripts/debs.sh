#!/usr/bin/env bash
# Builds calvex's Debian packages from the committed HEAD as Debian builds
# its own (debhelper, dpkg-buildpackage -b, the nocheck profile: the build
# runs no tests), checks them with lintian, and names the .deb files it
# writes into build/debian/. Installs what it needs where missing (as root):
# the tools of the build and of the check, then debian/control's build
# dependencies. Reproducible: every file is dated by the last commit
# (SOURCE_DATE_EPOCH), so two builds of one commit give the same bytes.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
top="$(cd "$here/.." && pwd)"
. "$here/lib/packages.sh"
out="$top/build/debian"
log="$out/build.log"

# build-essential too: dpkg-buildpackage asks for it, besides the list.
install_packages build-essential debhelper lintian dpkg-dev mingw-w64-tools git
dpkg-checkbuilddeps -P nocheck "$top/debian/control" 2>/dev/null || install_listed_packages "$top" nocheck
version="$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)"
SOURCE_DATE_EPOCH="$(git -C "$top" log -1 --format=%ct)"
export SOURCE_DATE_EPOCH

# The committed HEAD, unpacked beside the results: dpkg-buildpackage writes
# into the parent of the tree it builds, and the source tree stays as it is.
rm -rf "$out"
mkdir -p "$out"
git -C "$top" archive --prefix="calvex-$version/" HEAD | tar -x -C "$out"
[ -z "$(git -C "$top" status --porcelain --untracked-files=no)" ] ||
  say "the working tree has uncommitted changes; packaging the committed HEAD"

say "building calvex $version (log in $log)…"
if ! (cd "$out/calvex-$version" && DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage -b -us -uc -J2 -Pnocheck) > "$log" 2>&1; then
  say "dpkg-buildpackage failed; the end of $log:" >&2
  tail -n 30 "$log" >&2
  exit 1
fi
rm -rf "$out/calvex-$version"

# Every lintian tag, the overridden ones too (marked O:, the reason in
# debian/*.lintian-overrides), so that nothing is hidden; an error that is
# not overridden fails.
say "lintian"
status=0
report="$(lintian --display-info --show-overrides --fail-on none "$out"/*.deb 2>&1)" || status=$?
report="$(grep -v -e '^N:' -e '^running with root privileges' <<< "$report" || true)"
# shellcheck disable=SC2001 # every line indented, which ${var//} cannot say as plainly
[ -z "$report" ] || sed 's/^/  /' <<< "$report"
if [ "$status" -ne 0 ] || grep -q '^E:' <<< "$report"; then
  say "lintian reports errors (status $status)" >&2
  exit 1
fi
say "packages in $out:"
(cd "$out" && printf '  %s\n' *.deb)
