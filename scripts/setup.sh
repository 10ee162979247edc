#!/usr/bin/env bash
# scripts/setup.sh [run]
#
# Installs what the commands need on Debian 12 and 13 and skips what is
# already there. With `run`, only what the run command runs: the i386
# architecture, the mingw-w64 i686 cross compiler, CMake and Ninja, Python
# with pefile, 32-bit Wine, Xvfb and the picture tools; on a machine
# without 32-bit mode, qemu's user-mode emulator; then the 32-bit Wine
# prefix. Without it, all that and what the tests need besides: clang with
# clang-cl and the LLVM tools, 64-bit Wine, the GoogleTest sources, pytest
# and capstone for the host checks, reprotest and the Debian packaging
# tools, one more locale, and the 64-bit prefix. The packages are those of
# debian/control's Build-Depends, under the build profile pkg.calvex.run
# with `run` and every one without it. Run as root. Prints a
# line per step; the package manager's output goes to
# ~/.cache/calvex/setup-apt.log.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
top="$(cd "$here/.." && pwd)"
. "$here/lib/apt-archive.sh"
. "$here/lib/packages.sh"

case "${1:-}" in
  run) for_tests= ;;
  "") for_tests=1 ;;
  *) echo "usage: $0 [run]" >&2; exit 2 ;;
esac

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: must run as root: it adds the i386 architecture, installs Debian packages" >&2
  echo "setup: and, on machines without 32-bit mode, registers qemu with binfmt_misc" >&2
  exit 1
fi

# The packages are listed once, as Debian lists a package's build
# dependencies, in debian/control's Build-Depends: with the build profile
# pkg.calvex.run, what the run command runs (the build of the deliverables
# and the tools that drive them, 32-bit Wine, a virtual display, xxd for
# the probe's bytes and the picture tools); with no profile, all that, the
# package build's own tools and what the tests need besides (marked
# <!nocheck>). The reasons for each are beside them there.
profiles=pkg.calvex.run
[ -z "$for_tests" ] || profiles=

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup: adding the i386 architecture"
  dpkg --add-architecture i386
  apt_lists_fresh=
fi
install_listed_packages "$top" "$profiles"
# What no list holds: 32-bit Wine. Debian allows no architecture but :any
# and :native on a build dependency, and wine32 is the i386 package.
install_packages wine32:i386

# The locale that reprotest's locale variation builds in (its default,
# pinned in tests/packaging/check_reproducible.sh).
variation_locale=et_EE.UTF-8
if [ -n "$for_tests" ] && ! locale -a | grep -qx "${variation_locale/UTF-8/utf8}"; then
  echo "setup: generating the locale $variation_locale"
  grep -qx "$variation_locale UTF-8" /etc/locale.gen 2>/dev/null ||
    echo "$variation_locale UTF-8" >> /etc/locale.gen
  quietly "generating the locale $variation_locale" locale-gen
fi

# Adds the release's backports suite from the machine's own archive.
enable_backports() {
  local codename="$1" uri list
  list="/etc/apt/sources.list.d/${codename}-backports.sources"
  [ -e "$list" ] && return 0
  uri="$(debian_archive_uri "$codename" | head -n1)"
  if [ -z "$codename" ] || [ -z "$uri" ]; then
    echo "setup: no Debian archive for '${codename:-unknown}' found in /etc/apt/sources.list*;" >&2
    echo "setup: add one (a 'deb' source serving the suite '${codename:-<codename>}'), or a" >&2
    echo "setup: '${codename:-<codename>}-backports' source, and run this again" >&2
    exit 1
  fi
  echo "setup: adding ${codename}-backports from $uri"
  printf 'Types: deb\nURIs: %s\nSuites: %s-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$uri" "$codename" > "$list"
  apt_lists_fresh=
}

# Emulators older than 9 start each Wine process in about a minute.
recent_qemu() { "$emulator" --version 2>/dev/null | grep -Eq 'version (9|[1-9][0-9])\.'; }

# The emulator: the release's own qemu where it is recent enough (Debian 13
# has 10.0), otherwise the one from the release's backports (Debian 12's own
# is 7.2).
install_emulator() {
  local codename candidate
  recent_qemu && return 0
  refresh_package_lists
  candidate="$(apt-cache policy qemu-user-static | sed -n 's/^ *Candidate: *\(1:\)\{0,1\}//p')"
  case "$candidate" in
    9.*|[1-9][0-9].*)
      install_packages qemu-user-static ;;
    *)
      codename="$(release_codename)"
      enable_backports "$codename"
      refresh_package_lists
      echo "setup: installing qemu-user-static from ${codename}-backports (the release's is ${candidate:-missing})…"
      quietly "installing qemu-user-static from backports" \
        apt-get install -y --no-install-recommends -t "${codename}-backports" qemu-user-static ;;
  esac
  recent_qemu || { echo "setup: $emulator is missing or older than 9 after installing it" >&2; exit 1; }
}

# Registers the emulator for 32-bit x86 ELF, without the fix-binary flag:
# the kernel then opens the emulator at each start, in the starting
# process's own file system, so a fresh root uses its own copy.
register_emulator() {
  local binfmt=/proc/sys/fs/binfmt_misc
  [ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
  [ -e "$binfmt/qemu-i386" ] && echo -1 > "$binfmt/qemu-i386"
  printf '%s' ":qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:$emulator:" \
    > "$binfmt/register"
}

# Wine's Windows side of a 32-bit program is 32-bit x86 code. Some virtual
# machines cannot run 32-bit code at all (no compatibility mode); there the
# 32-bit Wine binaries run under qemu's user-mode emulator.
emulator=/usr/bin/qemu-i386-static
wine32_runs() { /usr/lib/wine/wine --version >/dev/null 2>&1; }
if ! wine32_runs; then
  echo "setup: this machine cannot run 32-bit code natively; using qemu-i386 user-mode emulation"
  install_emulator
  if ! wine32_runs; then
    echo "setup: registering $emulator for 32-bit programs"
    register_emulator
  fi
  wine32_runs || { echo "setup: 32-bit Wine does not start, even under $emulator" >&2; exit 1; }
fi

"$here/wine-prefix.sh" 32
[ -z "$for_tests" ] || "$here/wine-prefix.sh" 64
