#!/usr/bin/env bash
# Installs what building and testing need on Debian 12 and skips what is
# already there: the i386 architecture, the mingw-w64 i686 cross toolchain,
# 32-bit Wine, Xvfb, the GoogleTest sources. Run as root.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

packages=(cmake make g++-mingw-w64-i686-posix wine wine32:i386 xvfb xauth googletest xxd)

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup: adding the i386 architecture"
  dpkg --add-architecture i386
fi
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
install_packages() {
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$@"
}
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt-get update -q
  install_packages "${missing[@]}"
fi

# Wine's Windows side is 32-bit x86 code. Some virtual machines cannot run
# 32-bit code at all (no compatibility mode); there the 32-bit Wine
# binaries run under qemu's user-mode emulator, registered for 32-bit ELF.
# It comes from bookworm-backports: bookworm's own qemu 7.2 takes about a
# minute to start each Wine process, 10.0 a fraction of a second.
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  echo "setup: this machine cannot run 32-bit code natively; using qemu-i386 user-mode emulation"
  if ! qemu-i386-static --version 2>/dev/null | grep -Eq 'version (9|[1-9][0-9])\.'; then
    backports=/etc/apt/sources.list.d/bookworm-backports.sources
    [ -e "$backports" ] || cat > "$backports" <<'SOURCES'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    apt-get update -q
    install_packages -t bookworm-backports qemu-user-static
  fi
  binfmt=/proc/sys/fs/binfmt_misc
  [ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
  # Registered afresh, without the fix-binary flag, so that the current
  # emulator on disk is the one used.
  [ -e "$binfmt/qemu-i386" ] && echo -1 > "$binfmt/qemu-i386"
  printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:' \
    > "$binfmt/register"
  /usr/lib/wine/wine --version >/dev/null
fi

"$here/wine-prefix.sh"
