#!/usr/bin/env bash
# tests/packaging/debs/check_debs.sh [FOLDER]
#
# Tries calvex's Debian packages as a project that cross-builds on Debian
# uses them: installs the .deb files in FOLDER (build/debian/, where
# scripts/debs.sh writes them) with apt; builds the consumer app.c with
# `i686-w64-mingw32-gcc app.c -lcalvex`, with the flags of
# `i686-w64-mingw32-pkg-config --cflags --libs calvex` and through CMake's
# find_package(calvex) under a mingw-w64 toolchain file whose find root is
# the cross tree, and runs each under Wine with the packaged DLL; runs the
# packaged arithprobe.exe and childgreeter.exe from where the package put
# them, after checking from their headers that the packaged programs are
# stripped; then purges every package and looks for anything of theirs
# left.
#
# Run as root (apt) on a machine set up by scripts/setup.sh (Wine, Xvfb,
# the mingw-w64 compilers). The Windows programs run in the project's
# 32-bit Wine prefix, in a Wine session of their own
# (scripts/with-wine-session.sh: a copy of the prefix, a virtual display,
# one wineserver). Prints a line per check and ends with
# `debs: N passed, N failed`; writes the checks as JUnit into
# FOLDER/test-results/check_debs.xml, where the commands' totals read them;
# exits non-zero when a check failed.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
top="$(cd "$here/../../.." && pwd)"
. "$top/scripts/lib/totals.sh"
cross=/usr/i686-w64-mingw32
programs=/usr/share/calvex

# check <name> <command...>: runs one check, its output kept for a failure.
check() {
  local name="$1"
  shift
  if "$@" > "$work/check.log" 2>&1; then
    echo "debs: passed  $name"
    printf 'passed\t%s\n' "$name" >> "$work/results"
  else
    echo "debs: FAILED  $name"
    sed 's/^/    /' "$work/check.log"
    printf 'failed\t%s\t%s\n' "$name" "$(tail -n 1 "$work/check.log")" >> "$work/results"
  fi
}

# --- the Windows side: run under scripts/with-wine-session.sh

consumer_cross_tree() {
  cmake -DCONSUMER_DIR="$top/tests/packaging/consumer" -DWORK_DIR="$work/$1" \
    -DWINE_EXEC="$top/scripts/wine-exec" -DLINK_WITH="$1" -P "$here/consumer_cross_tree.cmake"
}

consumer_find_package() {
  cmake -DCONSUMER_DIR="$top/tests/packaging/consumer" -DWORK_DIR="$work/find-package" \
    -DWINE_EXEC="$top/scripts/wine-exec" -DTOOLCHAIN_FILE="$here/toolchain-cross-tree.cmake" \
    -P "$top/tests/packaging/consumer_cmake.cmake"
}

# The probe's two lines, byte for byte.
packaged_probe() {
  "$top/scripts/wine-exec" "$programs/arithprobe.exe" > "$work/probe.out" || return 1
  printf ' 1\r\n 12\r\n' > "$work/probe.expected"
  cmp "$work/probe.out" "$work/probe.expected" || { xxd "$work/probe.out"; return 1; }
}

# The greeter started by the packaged parent, which presses OK itself and
# ends with 0 only when the 29-byte greeting came back.
packaged_greeter() {
  local message="Hello from the package"
  "$top/scripts/wine-exec" "$programs/greeterparent.exe" --press-ok \
    --child 'Z:\usr\share\calvex\childgreeter.exe' "$message" | tee "$work/greeter.out" || return 1
  grep -qF "text \"$message\"" "$work/greeter.out"
}

wine_checks() {
  check "i686-w64-mingw32-gcc app.c -lcalvex, run with the packaged DLL" consumer_cross_tree plain
  check "i686-w64-mingw32-pkg-config --cflags --libs calvex, run with the packaged DLL" consumer_cross_tree pkg-config
  check "CMake find_package(calvex) with the cross tree as find root, run" consumer_find_package
  check "$programs/arithprobe.exe prints its two lines" packaged_probe
  check "$programs/childgreeter.exe shows the message and answers" packaged_greeter
}

if [ "${1:-}" = --wine-checks ]; then
  work="$2"
  wine_checks
  exit 0
fi

# --- the Debian side

folder="$(cd "${1:-$top/build/debian}" && pwd)"
if [ "$(id -u)" -ne 0 ]; then
  echo "check_debs: must run as root: it installs and purges packages" >&2
  exit 1
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
: > "$work/results"
debs=("$folder"/*.deb)
packages=()
for deb in "${debs[@]}"; do
  packages+=("$(dpkg-deb -f "$deb" Package)")
done

apt_get() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 -y "$@" < /dev/null
}

# Installs the packages and keeps the list of what they hold.
install_debs() {
  apt_get install "${debs[@]}" || return 1
  dpkg -L "${packages[@]}" | grep -vx '/\.' | sort -u > "$work/files"
  echo "$(wc -l < "$work/files") paths installed by ${packages[*]}"
}

# After the purge: no package known to dpkg as installed or configured, no
# file or link of theirs left, and no folder of theirs that no other
# package holds.
nothing_left() {
  local package status path left=0
  for package in "${packages[@]}"; do
    status="$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null || true)"
    case "$status" in
      ""|?n*) ;;
      *) echo "$package is still known to dpkg: $status"; left=1 ;;
    esac
  done
  while read -r path; do
    if [ -L "$path" ] || { [ -e "$path" ] && [ ! -d "$path" ]; }; then
      echo "left behind: $path"; left=1
    elif [ -d "$path" ] && ! dpkg-query -S "$path" > /dev/null 2>&1; then
      echo "left behind, held by no package: $path/"; left=1
    fi
  done < "$work/files"
  [ "$left" -eq 0 ] && echo "none of the $(wc -l < "$work/files") paths is left"
}

echo "debs: packages ${packages[*]} (from $folder)"
check "apt-get install ./*.deb" install_debs
if [ -s "$work/files" ]; then
  check "the programs in $programs carry no debugging sections and no symbol table" \
    /usr/bin/python3 -B "$top/checks/stripped.py" "$programs"
  # The session lies beside the packages, on the file system of the
  # build tree, where its copy of the prefix can share the prefix's files.
  "$top/scripts/with-wine-session.sh" "$folder/wine-session" 32 "$0" --wine-checks "$work" ||
    { echo "debs: FAILED  the Windows checks did not run to their end"
      printf 'failed\tthe Windows checks\tdid not run to their end\n' >> "$work/results"; }
fi
check "apt-get purge ${packages[*]}" apt_get purge "${packages[@]}"
check "nothing of the packages left after the purge" nothing_left

junit_file "$folder/test-results/check_debs.xml" check_debs < "$work/results"
passed="$(grep -c '^passed' "$work/results")"
failed="$(grep -c '^failed' "$work/results")"
echo "debs: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
