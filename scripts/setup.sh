#!/usr/bin/env bash
# Installs what building and testing need on Debian 12 and skips what is
# already there: the i386 architecture, the mingw-w64 i686 cross toolchain,
# clang and the LLVM tools, 32-bit and 64-bit Wine, Xvfb and the picture
# tools, the GoogleTest sources; then the two Wine prefixes. Run as root.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: must run as root: it adds the i386 architecture, installs Debian packages" >&2
  echo "setup: and, on machines without 32-bit mode, registers qemu with binfmt_misc" >&2
  exit 1
fi

packages=(
  cmake make pkg-config xxd
  g++-mingw-w64-i686-posix
  clang lld llvm
  wine wine32:i386 wine64
  xvfb xauth x11-apps x11-utils imagemagick
  googletest)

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

# The URI of the machine's own Debian archive: the first configured source
# (deb822 or one-line form) that serves the release's own suite.
debian_archive_uri() {
  local codename="$1" file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -e "$file" ] || continue
    awk -v suite="$codename" '
      function flush() { if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " suite " ") && uri != "") { print uri; found = 1; exit } }
      /^[ \t]*$/ { flush(); types = suites = uri = ""; next }
      /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0 }
      /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
      /^URIs:/ { sub(/^URIs:[ \t]*/, ""); split($0, uris, /[ \t]+/); uri = uris[1] }
      END { if (!found) flush() }' "$file" | head -n1
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$file" ] || continue
    awk -v suite="$codename" '
      $1 == "deb" { i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ } if ($(i + 1) == suite) { print $i; exit } }' "$file"
  done
}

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
}

# Wine's Windows side of a 32-bit program is 32-bit x86 code. Some virtual
# machines cannot run 32-bit code at all (no compatibility mode); there the
# 32-bit Wine binaries run under qemu's user-mode emulator, registered for
# 32-bit ELF. It comes from backports: bookworm's own qemu 7.2 takes about a
# minute to start each Wine process, 10.0 a fraction of a second.
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  echo "setup: this machine cannot run 32-bit code natively; using qemu-i386 user-mode emulation"
  if ! qemu-i386-static --version 2>/dev/null | grep -Eq 'version (9|[1-9][0-9])\.'; then
    codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
    enable_backports "$codename"
    apt-get update -q
    install_packages -t "${codename}-backports" qemu-user-static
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

"$here/wine-prefix.sh" 32
"$here/wine-prefix.sh" 64
