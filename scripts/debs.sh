#!/usr/bin/env bash
# Builds calvex's Debian packages from the committed HEAD, the way Debian
# builds its own (debhelper, dpkg-buildpackage -b), checks them with
# lintian, and prints the names of the .deb files, which it writes into
# build/debian/. Installs what it needs where missing (debhelper, lintian,
# dpkg-dev, mingw-w64-tools, then the build dependencies in debian/control
# under the nocheck build profile: the build runs no tests); that part
# needs root. Reproducible: every file dated by the last commit
# (SOURCE_DATE_EPOCH), so two builds of one commit give the same bytes.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
top="$(cd "$here/.." && pwd)"
. "$here/lib/packages.sh"

out="$top/build/debian"
build_log="$out/build.log"

# need_root <what>: stops unless run as root, saying what needed it.
need_root() {
  [ "$(id -u)" -eq 0 ] && return 0
  echo "debs: $1 needs root; run this as root" >&2
  exit 1
}

# The tools of the build and of the check, then the build dependencies.
install_build_tools() {
  # build-essential too: dpkg-buildpackage asks for it, besides the list.
  local tools=(build-essential debhelper lintian dpkg-dev mingw-w64-tools git)
  if [ -n "$(missing_packages "${tools[@]}")" ]; then
    need_root "installing $(missing_packages "${tools[@]}" | tr '\n' ' ')"
    install_packages "${tools[@]}"
  fi
  if ! dpkg-checkbuilddeps -P nocheck "$top/debian/control" 2>/dev/null; then
    need_root "installing the build dependencies"
    install_listed_packages "$top" nocheck
  fi
}

# The committed HEAD, unpacked beside the results: dpkg-buildpackage
# writes into the parent of the tree it builds, and the source tree's own
# files stay as they are.
unpack_sources() {
  local version="$1"
  rm -rf "$out"
  mkdir -p "$out"
  git -C "$top" archive --prefix="calvex-$version/" HEAD | tar -x -C "$out"
  if [ -n "$(git -C "$top" status --porcelain --untracked-files=no)" ]; then
    echo "debs: the working tree has uncommitted changes; packaging the committed HEAD"
  fi
}

build_packages() {
  local version="$1"
  echo "debs: building calvex $version (log in $build_log)…"
  if ! (cd "$out/calvex-$version" && DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage -b -us -uc -J2 -Pnocheck) > "$build_log" 2>&1; then
    echo "debs: dpkg-buildpackage failed; the end of $build_log:" >&2
    tail -n 30 "$build_log" >&2
    exit 1
  fi
  rm -rf "$out/calvex-$version"
}

# lintian over the binary packages: every tag, the overridden ones too
# (marked O:, the reason in debian/*.lintian-overrides), so that nothing is
# hidden. An error that is not overridden fails the command.
run_lintian() {
  local report status=0
  echo "debs: lintian"
  report="$(lintian --display-info --show-overrides --fail-on none "$out"/*.deb 2>&1)" || status=$?
  report="$(grep -v -e '^N:' -e '^running with root privileges' <<< "$report" || true)"
  [ -z "$report" ] || sed 's/^/  /' <<< "$report"
  if [ "$status" -ne 0 ] || grep -q '^E:' <<< "$report"; then
    echo "debs: lintian reports errors (status $status)" >&2
    exit 1
  fi
}

install_build_tools
version="$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)"
SOURCE_DATE_EPOCH="$(git -C "$top" log -1 --format=%ct)"
export SOURCE_DATE_EPOCH
unpack_sources "$version"
build_packages "$version"
run_lintian
echo "debs: packages in $out:"
for deb in "$out"/*.deb; do
  echo "  $(basename "$deb")"
done
