#!/usr/bin/env bash
# scripts/fresh-root.sh RELEASE [run|debs|pictures [DIR]]   (RELEASE: bookworm or trixie; as root)
#
# The README's two commands as a new user runs them (docs/testing.md, "On a
# fresh machine…"), in a new minbase root of that release holding a clone of the
# committed HEAD; then the Debian packages built there and tried by
# autopkgtest (debian/tests/control, the root its null testbed). Ends with
# the totals of the JUnit files (copied to CALVEX_RESULTS_DIR when set) and
# fails on a failed step or a failure in the totals, whatever the statuses
# said. `run` stops after the run command (a new user's first wait); `debs`
# runs set-up, then only the packages. `pictures` runs the run command and
# a second take of its pictures, checks that both takes are the same bytes,
# and copies them into DIR (by default tests/pictures/<that Wine's version>/
# of the tree this script is in): the reference pictures of that release's
# Wine, which the pictures' test compares with.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/lib/packages.sh"
. "$here/lib/totals.sh"
release="${1:-}" only="${2:-}" pictures_dir="${3:-}"
[[ "$release" =~ ^(bookworm|trixie)$ && "$only" =~ ^(|run|debs|pictures)$ && ($# -le 2 || "$only" = pictures) ]] ||
  { echo "usage: $0 bookworm|trixie [run|debs|pictures [DIR]]" >&2; exit 2; }
[ -z "$pictures_dir" ] || { mkdir -p "$pictures_dir" && pictures_dir="$(cd "$pictures_dir" && pwd)"; }
[ "$(id -u)" -eq 0 ] || { echo "fresh-root: must run as root: it makes a root file system and runs set-up inside it" >&2; exit 1; }
stage() { echo; echo "== fresh root ($release): $1 ($(date +%T), $SECONDS s in)"; }

stage "host tools"
# git clones the sources; python3 reads the JUnit files for the totals.
install_packages debootstrap bubblewrap git python3
uri="$(debian_archive_uri "$(release_codename)")"
uri="${uri:-$(debian_archive_uri "$release")}"
[ -n "$uri" ] || { say "no Debian archive found in this machine's /etc/apt/sources.list*" >&2; exit 1; }
cache="$calvex_cache/fresh-root/$release"
mkdir -p "$cache/debootstrap" "$cache/archives"
root="$(mktemp -d "/var/tmp/calvex-fresh-$release.XXXXXX")"
tree="$root/root/calvex"
# Nothing is mounted below the root once bubblewrap has ended; should
# something be, the root is left in place rather than removed across it.
trap 'if findmnt -rn -o TARGET | grep -q "^$root"; then say "something is still mounted below $root; left in place" >&2
  else rm -rf --one-file-system "$root"; fi' EXIT

stage "minimal root (debootstrap --variant=minbase)"
quietly "debootstrap $release" debootstrap --variant=minbase --cache-dir="$cache/debootstrap" "$release" "$root" "$uri"
stage "clone of the committed HEAD"
git clone -q --no-hardlinks "$here/.." "$tree"
git -C "$tree" log -1 --format='%h %s'

# On a machine without 32-bit mode, set-up inside the root registers qemu
# with binfmt_misc, which is the kernel's, not the root's: the root sees the
# host's, mounted here first where it is not.
binfmt=/proc/sys/fs/binfmt_misc
[ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
in_root() {
  bwrap --bind "$root" / --dev-bind /dev /dev --proc /proc --bind "$binfmt" "$binfmt" \
    --ro-bind /sys /sys --perms 1777 --tmpfs /tmp --tmpfs /run \
    --bind "$cache/archives" /var/cache/apt/archives \
    --unshare-pid --unshare-ipc --die-with-parent --chdir /root/calvex \
    --clearenv --setenv HOME /root --setenv LANG C.UTF-8 --setenv TERM dumb \
    --setenv PATH /usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    "$@"
}

failed=()
results="${CALVEX_RESULTS_DIR:-$root/results}"
mkdir -p "$results"
if [ "$only" = debs ]; then
  stage "set-up (scripts/setup.sh)"
  in_root scripts/setup.sh || failed+=("set-up (exit status $?)")
else
  stage "run command (scripts/run.sh)"
  in_root scripts/run.sh
  [ "$only" != run ] || { stage "done"; exit 0; }
  if [ "$only" = pictures ]; then
    stage "a second take of the pictures (scripts/pictures.sh)"
    in_root scripts/pictures.sh --build build-run build-run/pictures-again
    # The pictures' test compares pixels with these, so two takes must agree.
    for file in childgreeter-box.png arithprobe-console.png pictures-wine.txt; do
      cmp "$tree/build-run/pictures/$file" "$tree/build-run/pictures-again/$file" ||
        { say "the two takes of $file differ: no reference pictures kept" >&2; exit 1; }
    done
    wine_version="$(cat "$tree/build-run/pictures/pictures-wine.txt")"
    pictures_dir="${pictures_dir:-$here/../tests/pictures/${wine_version%% *}}"
    mkdir -p "$pictures_dir"
    cp "$tree/build-run/pictures/"{childgreeter-box.png,arithprobe-console.png,pictures-wine.txt} "$pictures_dir/"
    echo "the same bytes in both takes; the pictures of $wine_version copied into $pictures_dir"
    stage "done"
    exit 0
  fi
  stage "test command (scripts/test.sh)"
  in_root scripts/test.sh || failed+=("the test command (exit status $?)")
  for build in build build-clang; do
    [ ! -d "$tree/$build/test-results" ] || cp -r "$tree/$build/test-results" "$results/$build"
  done
fi

stage "Debian packages (scripts/debs.sh, autopkgtest)"
if in_root scripts/debs.sh; then
  # autopkgtest copies the tree it is given: a clean one, of the committed sources.
  tested=0
  in_root bash -c 'rm -rf /root/autopkgtest-src && mkdir /root/autopkgtest-src && git archive HEAD | tar -x -C /root/autopkgtest-src &&
    autopkgtest --output-dir build/debian/autopkgtest --summary-file build/debian/autopkgtest-summary \
    build/debian/*.deb /root/autopkgtest-src/ -- null' || tested=$?
  say "autopkgtest: exit status $tested"
  # 2: some test skipped; any other but 0 fails.
  [[ "$tested" =~ ^[02]$ ]] || failed+=("autopkgtest (exit status $tested)")
  mkdir -p "$results/debian"
  /usr/bin/python3 -B "$tree/checks/autopkgtest_junit.py" "$tree/build/debian/autopkgtest-summary" "$results/debian/autopkgtest.xml" ||
    failed+=("autopkgtest's summary not read")
  if [ -e "$tree/build/debian/autopkgtest-summary" ]; then
    # Its own output (each test's, and its log) kept, the root being removed.
    echo "autopkgtest's summary (its output kept in $cache/autopkgtest/):"
    sed 's/^/  /' "$tree/build/debian/autopkgtest-summary"
    rm -rf "$cache/autopkgtest" && cp -r "$tree/build/debian/autopkgtest" "$cache/autopkgtest"
  fi
else
  failed+=("scripts/debs.sh: the packages were not built")
fi

# What set-up inside the root downloaded: nothing on a second run, when the
# package cache holds it all. Its log is kept beside the cache.
if cp "$root/root/.cache/calvex/setup-apt.log" "$cache/setup-apt.log" 2>/dev/null; then
  echo "packages downloaded inside the root (from $cache/setup-apt.log):"
  grep -E '^(Need to get|Fetched) ' "$cache/setup-apt.log" | sed 's/^/  /' || echo "  none"
fi
# A step that failed before any test failed still counts as a failure.
read -r passed failures skipped < <(junit_counts "$results")
[ ${#failed[@]} -eq 0 ] || [ "$failures" -gt 0 ] ||
  { junit_failure "$results/steps.xml" "the fresh root's steps" "${failed[*]}"; failures=1; }
stage "done"
[ ${#failed[@]} -eq 0 ] || printf 'FAILED: %s\n' "${failed[@]}"
echo "$release: $(totals_line "$passed" "$failures" "$skipped")"
[ ${#failed[@]} -eq 0 ] && [ "$failures" -eq 0 ]
