#!/usr/bin/env bash
# scripts/fresh-root.sh RELEASE   (bookworm or trixie)
#
# Runs the README's two commands as a new user would: in a minimal root of
# that Debian release (debootstrap's minbase, made anew each run from the
# machine's own archive) holding a clone of the committed HEAD. The root
# runs in a private mount namespace (bubblewrap), so no mount outlives it.
# Downloaded packages are kept between runs in ~/.cache/calvex/fresh-root/.
# Prints each stage with its time and ends with the test command's totals;
# exits non-zero on any failure. Run as root.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
top="$(cd "$here/.." && pwd)"
. "$here/lib/apt-archive.sh"
. "$here/lib/packages.sh"

release="${1:-}"
case "$release" in
  bookworm|trixie) ;;
  *) echo "usage: $0 bookworm|trixie" >&2; exit 2 ;;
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
install_packages debootstrap bubblewrap git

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

stage "run command (scripts/run.sh)"
in_root scripts/run.sh

stage "test command (scripts/test.sh)"
test_log="$(mktemp)"
status=0
in_root scripts/test.sh 2>&1 | tee "$test_log" || status=$?
totals="$(grep -E '^tests: [0-9]+ passed, [0-9]+ failed' "$test_log" | tail -n1 || true)"
rm -f "$test_log"

# The Debian packages, built inside the root and tried there: installed
# with apt, linked three ways and run, purged. Its totals come last.
stage "Debian packages (scripts/debs.sh)"
debs_log="$(mktemp)"
{ in_root scripts/debs.sh && in_root tests/packaging/debs/check_debs.sh; } 2>&1 | tee "$debs_log" || status=1
debs_totals="$(grep -E '^debs: [0-9]+ passed, [0-9]+ failed' "$debs_log" | tail -n1 || true)"
rm -f "$debs_log"

# What set-up inside the root downloaded: nothing on a second run, when the
# package cache holds it all. Its log is kept beside the cache.
root_log="$root/root/.cache/calvex/setup-apt.log"
if [ -e "$root_log" ]; then
  cp "$root_log" "$cache/setup-apt.log"
  echo "packages downloaded inside the root (from $cache/setup-apt.log):"
  grep -E '^(Need to get|Fetched) ' "$root_log" | sed 's/^/  /' || echo "  none"
fi

stage "done"
echo "stage times ($release):"
printf '  %s\n' "${stage_times[@]}"
printf '  %-34s %4d s\n' "in all" $((SECONDS - started))
echo "$release: ${totals:-tests: 0 passed, 1 failed (the test command ended before its totals)}"
echo "$release: ${debs_totals:-debs: 0 passed, 1 failed (the packages were not built)}"
exit "$status"
