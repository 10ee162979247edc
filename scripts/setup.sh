#!/usr/bin/env bash
# scripts/setup.sh [run] (docs/testing.md, "Set-up"): as root, installs what
# the commands need, skipping what is there; apt's output goes to
# ~/.cache/calvex/setup-apt.log. The packages are debian/control's
# Build-Depends: with `run`, under the build profile pkg.calvex.run, what the
# run command runs; without, all. Then what no list holds: 32-bit Wine, the
# emulator, the locale, the prefixes (the 64-bit one for the tests).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/lib/packages.sh"
case "${1:-}" in
  run) profiles=pkg.calvex.run ;;
  "") profiles= ;;
  *) echo "usage: $0 [run]" >&2; exit 2 ;;
esac
[ "$(id -u)" -eq 0 ] || { echo "setup: must run as root: it adds the i386 architecture, installs Debian packages and, without 32-bit mode, registers qemu with binfmt_misc" >&2; exit 1; }

dpkg --print-foreign-architectures | grep -qx i386 || { say "adding the i386 architecture"; dpkg --add-architecture i386; }
install_listed_packages "$here/.." "$profiles"
# A build dependency names no architecture but :any and :native.
install_packages wine32:i386

# reprotest's locale variation builds in its default locale, pinned in
# tests/packaging/check_reproducible.sh.
if [ -z "$profiles" ] && ! locale -a | grep -qx et_EE.utf8; then
  say "generating the locale et_EE.UTF-8"
  grep -qx "et_EE.UTF-8 UTF-8" /etc/locale.gen 2>/dev/null || echo "et_EE.UTF-8 UTF-8" >> /etc/locale.gen
  quietly "generating the locale et_EE.UTF-8" locale-gen
fi

# Some virtual machines cannot run 32-bit code (no compatibility mode):
# there 32-bit Wine runs under qemu's user-mode emulator, 9 or newer (older
# ones take a minute to start a Wine process): the release's own (Debian
# 13's is 10.0) or its backports' (Debian 12's own is 7.2).
emulator=/usr/bin/qemu-i386-static
wine32_runs() { /usr/lib/wine/wine --version >/dev/null 2>&1; }
recent() { grep -Eq "$1 *(1:)?(9|[1-9][0-9])\."; }
install_emulator() {
  local suite=
  "$emulator" --version 2>/dev/null | recent version && return 0
  refresh_package_lists
  if ! apt-cache policy qemu-user-static | recent Candidate:; then
    suite="$(release_codename)-backports"
    [ -n "$(debian_archive_uri "$suite")" ] || add_backports "$(release_codename)"
  fi
  say "installing qemu-user-static${suite:+ from $suite}…"
  quietly "installing qemu-user-static" apt-get install -y --no-install-recommends ${suite:+-t "$suite"} qemu-user-static
  "$emulator" --version | recent version || { say "$emulator is older than 9 after installing it" >&2; exit 1; }
}

# add_backports <release>: its backports suite, from the machine's own archive.
add_backports() {
  local uri
  uri="$(debian_archive_uri "$1")"
  [ -n "$uri" ] || { say "no 'deb' source serves '${1:-this release}' in /etc/apt/sources.list*: add one, or its backports, and run this again" >&2; exit 1; }
  say "adding $1-backports from $uri"
  printf 'Types: deb\nURIs: %s\nSuites: %s-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$uri" "$1" > "/etc/apt/sources.list.d/$1-backports.sources"
  apt_lists_fresh=
  refresh_package_lists
}

# Registers the emulator for 32-bit x86 ELF without the fix-binary flag: the
# kernel opens the emulator at each start, in the starting process's own
# file system, so a fresh root uses its own copy.
register_emulator() {
  local binfmt=/proc/sys/fs/binfmt_misc
  [ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
  [ ! -e "$binfmt/qemu-i386" ] || echo -1 > "$binfmt/qemu-i386"
  printf '%s' ":qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:$emulator:" \
    > "$binfmt/register"
}

if ! wine32_runs; then
  say "this machine cannot run 32-bit code natively; using qemu-i386 user-mode emulation"
  install_emulator
  wine32_runs || { say "registering $emulator for 32-bit programs"; register_emulator; }
  wine32_runs || { say "32-bit Wine does not start, even under $emulator" >&2; exit 1; }
fi
"$here/wine-prefix.sh" 32
[ -n "$profiles" ] || "$here/wine-prefix.sh" 64
