#!/usr/bin/env bash
# scripts/fresh-root.sh RELEASE [run|debs]   (RELEASE: bookworm or trixie)
#
# Runs the README's two commands as a new user would: in a minimal root of
# that Debian release (debootstrap's minbase, made anew each run from the
# machine's own archive) holding a clone of the committed HEAD. The root
# runs in a private mount namespace (bubblewrap), so no mount outlives it.
# Downloaded packages are kept between runs in ~/.cache/calvex/fresh-root/.
# Then builds the Debian packages there and tests them the way Debian tests
# its own: autopkgtest runs debian/tests/control against the built .deb
# files, in the root itself (its null testbed). Prints each stage with its
# time and ends with the totals of the test command and of autopkgtest,
# read from their JUnit files (autopkgtest's summary made one by
# checks/autopkgtest_junit.py); with CALVEX_RESULTS_DIR set, those files
# are copied there. Exits non-zero on any failure: a step's status, and a
# failure in the totals whatever the statuses said. Run as root.
# With `run`, stops after the run command: its time in a fresh root, set-up
# included, is what a new user waits for first. With `debs`, runs the
# test command's set-up and then only the packages' stage.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
top="$(cd "$here/.." && pwd)"
. "$here/lib/apt-archive.sh"
. "$here/lib/packages.sh"
. "$here/lib/totals.sh"

release="${1:-}"
only="${2:-}"
case "$release/$only" in
  bookworm/|trixie/|bookworm/run|trixie/run|bookworm/debs|trixie/debs) ;;
  *) echo "usage: $0 bookworm|trixie [run|debs]" >&2; exit 2 ;;
esac
if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-root: must run as root: it makes a root file system and runs set-up inside it" >&2
  exit 1
fi

started=$SECONDS
stage_started=$SECONDS
stage_times=()
stage() {
  [ -z "${stage_name:-}" ] || stage_times+=("$(printf '%-34s %4d s' "$stage_name" $((SECONDS - stage_started)))")
  stage_name="$1"
  stage_started=$SECONDS
  echo; echo "== fresh root ($release): $1 ($(date +%T))"
}

stage "host tools"
# git clones the sources; python3 reads the JUnit files for the totals (checks/junit.py).
install_packages debootstrap bubblewrap git python3

uri="$(debian_archive_uri "$(release_codename)" | head -n1)"
[ -n "$uri" ] || uri="$(debian_archive_uri "$release" | head -n1)"
if [ -z "$uri" ]; then
  echo "fresh-root: no Debian archive found in this machine's /etc/apt/sources.list*" >&2
  exit 1
fi

cache="$calvex_cache/fresh-root/$release"
mkdir -p "$cache/debootstrap" "$cache/archives"
root="$(mktemp -d "/var/tmp/calvex-fresh-$release.XXXXXX")"
log="$cache/debootstrap.log"

# The root holds no mount once bubblewrap has ended; should one remain,
# the root is left in place rather than removed across it.
remove_root() {
  if findmnt -rn -o TARGET | grep -q "^$root"; then
    echo "fresh-root: something is still mounted below $root; left in place" >&2
    return
  fi
  rm -rf --one-file-system "$root"
}
trap remove_root EXIT

stage "minimal root (debootstrap --variant=minbase)"
if ! debootstrap --variant=minbase --cache-dir="$cache/debootstrap" "$release" "$root" "$uri" > "$log" 2>&1; then
  echo "fresh-root: debootstrap failed; the end of $log:" >&2
  tail -n 30 "$log" >&2
  exit 1
fi

stage "clone of the committed HEAD"
git clone -q --no-hardlinks "$top" "$root/root/calvex"
git -C "$root/root/calvex" log -1 --format='%h %s'

# On a machine without 32-bit mode, set-up inside the root registers qemu
# with the host's binfmt_misc (the registration is the kernel's, not the
# root's): the root sees the host's, mounted here first where it is not.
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

# done_stages: prints the time of each stage, the last one included.
done_stages() {
  stage "done"
  echo "stage times ($release):"
  printf '  %s\n' "${stage_times[@]}"
  printf '  %-34s %4d s\n' "in all" $((SECONDS - started))
}

# try_packages: autopkgtest over the built packages, from a clean copy of
# the committed sources (autopkgtest copies the tree it is given); its
# summary made JUnit for the totals. Sets status on any verdict but 0 (all
# passed) and 2 (some skipped).
try_packages() {
  local tested=0
  in_root bash -c 'rm -rf /root/autopkgtest-src && mkdir /root/autopkgtest-src &&
    git archive HEAD | tar -x -C /root/autopkgtest-src'
  in_root bash -c 'autopkgtest --output-dir build/debian/autopkgtest \
    --summary-file build/debian/autopkgtest-summary build/debian/*.deb /root/autopkgtest-src/ -- null' ||
    tested=$?
  in_root mkdir -p build/debian/test-results
  in_root /usr/bin/python3 -B checks/autopkgtest_junit.py build/debian/autopkgtest-summary \
    build/debian/test-results/autopkgtest.xml || status=1
  echo "autopkgtest: exit status $tested"
  case "$tested" in
    0|2) ;;
    *) status=1
       read -r _ failures _ < <(junit_counts "$root/root/calvex/build/debian/test-results")
       [ "$failures" -gt 0 ] ||
         junit_failure "$results/autopkgtest.xml" autopkgtest "exit status $tested, no failed test in its summary" ;;
  esac
}

status=0
results="${CALVEX_RESULTS_DIR:-$root/results}"
mkdir -p "$results"
if [ "$only" = debs ]; then
  stage "set-up (scripts/setup.sh)"
  in_root scripts/setup.sh || status=$?
else
  stage "run command (scripts/run.sh)"
  in_root scripts/run.sh
  if [ "$only" = run ]; then
    done_stages
    exit 0
  fi

  stage "test command (scripts/test.sh)"
  in_root scripts/test.sh || status=$?
  for tree in build build-clang; do
    [ ! -d "$root/root/calvex/$tree/test-results" ] || cp -r "$root/root/calvex/$tree/test-results" "$results/$tree"
  done
fi
# A command that failed before any test failed still counts as a failure.
read -r _ failures _ < <(junit_counts "$results")
[ "$status" -eq 0 ] || [ "$failures" -gt 0 ] ||
  junit_failure "$results/test-command.xml" "set-up and test command" "exit status $status before any test failed"

# The Debian packages, built inside the root and tested there.
stage "Debian packages (scripts/debs.sh, autopkgtest)"
if ! in_root scripts/debs.sh; then
  status=1
  junit_failure "$results/debs.xml" "Debian packages" "scripts/debs.sh failed: the packages were not built"
else
  try_packages
fi
[ ! -d "$root/root/calvex/build/debian/test-results" ] || cp -r "$root/root/calvex/build/debian/test-results" "$results/debian"
# autopkgtest's own output (each test's stdout and stderr, its log) is
# kept beside the package cache, the root being removed.
if [ -e "$root/root/calvex/build/debian/autopkgtest-summary" ]; then
  echo "autopkgtest's summary (its output kept in $cache/autopkgtest/):"
  sed 's/^/  /' "$root/root/calvex/build/debian/autopkgtest-summary"
  rm -rf "$cache/autopkgtest"
  cp -r "$root/root/calvex/build/debian/autopkgtest" "$cache/autopkgtest"
fi
read -r passed failures skipped < <(junit_counts "$results")
[ "$failures" -eq 0 ] || status=1

# What set-up inside the root downloaded: nothing on a second run, when the
# package cache holds it all. Its log is kept beside the cache.
root_log="$root/root/.cache/calvex/setup-apt.log"
if [ -e "$root_log" ]; then
  cp "$root_log" "$cache/setup-apt.log"
  echo "packages downloaded inside the root (from $cache/setup-apt.log):"
  grep -E '^(Need to get|Fetched) ' "$root_log" | sed 's/^/  /' || echo "  none"
fi

done_stages
echo "$release: $(totals_line "$passed" "$failures" "$skipped")"
exit "$status"
