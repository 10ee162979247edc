#!/usr/bin/env bash
# Debian's reprotest builds the deliverables, their import libraries, the
# release zip and its SHA256SUMS, unsigned and signed with a throwaway key
# (made here with openssl, outside the sources, the same for both builds,
# removed with the work folder), and, with --debs, the Debian packages,
# twice from a copy
# of the sources, varying between the two builds the environment, build
# path, home, locale, PATH, time, time zone, umask, processor count, ASLR
# and, where FUSE is there, the order in which folders list their files;
# diffoscope compares the results. Then the build tree's own deliverables,
# those the tests ran, are compared with the first build's: a clean build
# with the tests off, elsewhere, ships the bytes that were tested.
#
#   check_reproducible.sh <sources> <build tree> <toolchain, relative to the
#                         sources> <zip name> <work folder> [--debs]
#
# CALVEX_REPROTEST, when set, names the command run in reprotest's place,
# with its arguments, its store and its exit status (0 the same, 1 they
# differ, other a failure): the check's own rows
# (check_reproducible_verdict.sh) give it a stand-in that builds nothing.
set -uo pipefail
sources="$1" tree="$2" toolchain="$3" zip="$4" work="$5" debs="${6:-}"
reprotest="${CALVEX_REPROTEST:-reprotest}"

bin_files=(calvex.dll libcalvex.dll.a calvex.lib calvex.dll.debug arithprobe.exe.debug childgreeter.exe.debug
  arithprobe.exe childgreeter.exe)
# reprotest's own default, pinned: scripts/setup.sh generates it.
locale=et_EE.UTF-8
variations=(environment build_path home locales exec_path time timezone umask num_cpus aslr)

fail() { echo "FAIL: $*"; exit 1; }

# The sources as they stand, uncommitted changes included, without the
# build trees and the version control (files git tracks or would track).
copy_sources() {
  mkdir -p "$work/src"
  git -C "$sources" ls-files -z --cached --others --exclude-standard |
    (cd "$sources" && while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done) |
    tar -C "$sources" --null -T - -cf - | tar -C "$work/src" -xf -
}

# The throwaway key that signs the second release of each build: an RSA
# key (its signatures are a function of what they sign) with a
# self-signed certificate, in a PKCS#12 file under a random password that
# only its file holds.
make_signing_key() {
  local key="$work/key"
  mkdir -p "$key" &&
    openssl rand -hex 16 | tr -d '\n' > "$key/password" &&
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$key/private.pem" -out "$key/signer.pem" -days 2 \
      -subj "/CN=calvex throwaway signer" -addext extendedKeyUsage=codeSigning 2> "$key/openssl.log" &&
    openssl pkcs12 -export -inkey "$key/private.pem" -in "$key/signer.pem" -out "$key/signer.p12" \
      -passout "file:$key/password" 2>> "$key/openssl.log" || return 1
  export CALVEX_SIGNING_KEY="$key/signer.p12" CALVEX_SIGNING_PASSWORD_FILE="$key/password"
}

# debian/control's packages, as dpkg-buildpackage names their files.
deb_files() {
  local version
  version="$(dpkg-parsechangelog -l "$sources/debian/changelog" -S Version)"
  awk -v version="$version" '/^Package:/ { name = $2 } /^Architecture:/ { print "../" name "_" version "_" $2 ".deb" }' \
    "$sources/debian/control"
}

# What the two builds run, in the copy of the sources: the deliverables
# preset on this tree's toolchain, with the tests off; the release zip; the
# packages, as scripts/debs.sh builds them (from a fresh copy, so without
# the first clean; a cross build needs no build-essential, and set-up
# installs the rest of debian/control's build dependencies).
build_command() {
  cat <<EOF
cmake --preset default --toolchain "\$PWD/$toolchain" -DCALVEX_BUILD_TESTS=OFF
cmake --build --preset deliverables -j "\$(nproc)"
env -u CALVEX_SIGNING_KEY -u CALVEX_SIGNING_PASSWORD_FILE cpack --config build/CPackConfig.cmake
cpack --config build/CPackConfig.cmake -B build/signed
EOF
  # shellcheck disable=SC2016 # the command is printed as it stands, for reprotest's shell
  [ "$debs" != --debs ] || echo 'dpkg-buildpackage -b --no-sign --no-check-builddeps --no-pre-clean -J"$(nproc)"'
}

artifacts() {
  printf 'build/bin/%s\n' "${bin_files[@]}"
  printf '%s\n' "build/${zip%.zip}-symbols.zip" "build/$zip" build/SHA256SUMS "build/signed/$zip" build/signed/SHA256SUMS
  [ "$debs" != --debs ] || deb_files
}

# The artifacts whose bytes differ between reprotest's two builds.
differing_artifacts() {
  local artifact
  for artifact in "${wanted[@]}"; do
    cmp -s "$work/store/control/source-root/$artifact" "$work/store/experiment-1/source-root/$artifact" ||
      printf '%s ' "$artifact"
  done
}

rm -rf "$work"
mkdir -p "$work/tmp"
locale -a | grep -qix "${locale/UTF-8/utf8}" || fail "the locale $locale is missing: scripts/setup.sh generates it"
if [ -c /dev/fuse ]; then
  variations+=(fileordering)
else
  echo "reproducible_build: no /dev/fuse here: the directory order (fileordering) is not varied"
fi
copy_sources || fail "cannot copy the sources of $sources"
make_signing_key || fail "openssl could not make the throwaway signing key in $work/key"
mapfile -t wanted < <(artifacts)

# The zip and the packages take their time from the last commit, as
# scripts/debs.sh does.
SOURCE_DATE_EPOCH="$(git -C "$sources" log -1 --format=%ct)" || fail "no commit in $sources"
export SOURCE_DATE_EPOCH
TMPDIR="$work/tmp" "$reprotest" --min-cpus=1 --store-dir="$work/store" \
  --variations="$(IFS=,; echo "${variations[*]}"),locales.locale=$locale" \
  -c "$(build_command)" "$work/src" "${wanted[*]}" > "$work/reprotest.log" 2>&1
status=$?
case $status in
  0) ;;
  1)
    echo "FAIL: the two builds differ in: $(differing_artifacts)"
    echo "diffoscope's report begins (all of it in $work/store/experiment-1.diffoscope.out):"
    head -n 60 "$work/store/experiment-1.diffoscope.out"
    exit 1 ;;
  *)
    echo "FAIL: reprotest ended with status $status; the end of $work/reprotest.log:"
    tail -n 40 "$work/reprotest.log"
    exit 1 ;;
esac
# The second release is the signed one: were nothing signed, its
# reproducibility would say nothing about signing.
cmp -s "$work/store/control/source-root/build/$zip" "$work/store/control/source-root/build/signed/$zip" &&
  fail "the signed release build/signed/$zip is the unsigned one: the package step signed nothing"
echo "reproducible, varying ${variations[*]} (locale $locale):"
printf '  %s\n' "${wanted[@]}"

# The tree's own deliverables against the first build's.
control="$work/store/control/source-root/build/bin"
differ=()
for file in "${bin_files[@]}"; do
  cmp -s "$tree/bin/$file" "$control/$file" || differ+=("$file")
done
[ ${#differ[@]} -eq 0 ] ||
  fail "$tree/bin differs from a clean build with the tests off in: ${differ[*]}"
echo "the tree's deliverables are those bytes: ${bin_files[*]}"
rm -rf "$work"
