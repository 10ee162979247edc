#!/usr/bin/env bash
# Installs what building and testing need on Debian 12 and skips what is
# already there: the i386 architecture, the mingw-w64 i686 cross toolchain,
# 32-bit Wine, Xvfb, the GoogleTest sources. Run as root.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

packages=(cmake make g++-mingw-w64-i686-posix wine wine32:i386 xvfb xauth googletest xxd)

missing=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup: adding the i386 architecture"
  dpkg --add-architecture i386
  missing+=(--refresh)
fi
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
install_packages() {
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$@"
}
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt-get update -q
  to_install=()
  for package in "${missing[@]}"; do [ "$package" = --refresh ] || to_install+=("$package"); done
  [ ${#to_install[@]} -eq 0 ] || install_packages "${to_install[@]}"
fi

# Wine's Windows side is 32-bit x86 code. Some virtual machines cannot run
# 32-bit code at all (no compatibility mode); there the 32-bit Wine
# binaries run under qemu's user-mode emulator, registered for 32-bit ELF.
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  echo "setup: this machine cannot run 32-bit code natively; using qemu-i386 user-mode emulation"
  dpkg-query -W -f='${Status}' qemu-user-static 2>/dev/null | grep -q 'install ok installed' ||
    { apt-get update -q; install_packages qemu-user-static; }
  binfmt=/proc/sys/fs/binfmt_misc
  [ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
  if [ ! -e "$binfmt/qemu-i386" ]; then
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
      > "$binfmt/register"
  fi
  /usr/lib/wine/wine --version >/dev/null
fi

"$here/wine-prefix.sh"
