#!/usr/bin/env bash
# The reproducibility check's own verdict (check_reproducible.sh), with a
# stand-in in reprotest's place (reprotest_stand_in.sh) that stores two
# small prepared builds, so that no row builds anything. Each row changes
# one thing in the second build or in the tree, and the check must stop
# with the failure that names it (its first FAIL line, exactly) and a
# non-zero status, or pass where nothing differs.
#
#   check_reproducible_verdict.sh <check_reproducible.sh> <sources> <work folder>
set -uo pipefail
check="$1" sources="$2" work="$3"
here="$(cd "$(dirname "$0")" && pwd)"
zip=calvex-test.zip
artifacts=(build/bin/calvex.dll build/bin/libcalvex.dll.a build/bin/calvex.lib build/bin/calvex.dll.debug
  build/bin/arithprobe.exe.debug build/bin/childgreeter.exe.debug build/bin/arithprobe.exe
  build/bin/childgreeter.exe build/calvex-test-symbols.zip "build/$zip" build/SHA256SUMS "build/signed/$zip"
  build/signed/SHA256SUMS)

# name|the second build's artifact that differs (!: that it lacks; =: the
# signed zip that both builds made as the unsigned one)|the
# tree's deliverable that differs from the builds|the check's first FAIL
# line ({row}: the row's folder), none where it passes
cases=(
  "nothing differs|||"
  "the builds differ in the signed release's checksums, the last artifact|build/signed/SHA256SUMS||FAIL: the two builds differ in: build/signed/SHA256SUMS"
  "reprotest reports that the builds differ (in the first artifact)|build/bin/calvex.dll||FAIL: the two builds differ in: build/bin/calvex.dll"
  "reprotest fails (the second build lacks the zip)|!build/$zip||FAIL: reprotest ended with status 2; the end of {row}/check/reprotest.log:"
  "the tree's last deliverable is not the builds'||childgreeter.exe|FAIL: {row}/tree/bin differs from a clean build with the tests off in: childgreeter.exe"
  "the signed release is the unsigned one|=build/signed/$zip||FAIL: the signed release build/signed/$zip is the unsigned one: the package step signed nothing"
)

rm -rf "$work"
failed=0
index=0
for case in "${cases[@]}"; do
  IFS='|' read -r name changed tree_changed expected <<< "$case"
  index=$((index + 1))
  row="$work/row-$index"
  mkdir -p "$row/control/build/bin" "$row/control/build/signed" "$row/tree/bin"
  for artifact in "${artifacts[@]}"; do
    echo "$artifact as built" > "$row/control/$artifact"
  done
  [ "${changed:0:1}" != = ] || cp "$row/control/build/$zip" "$row/control/${changed#=}"
  cp -a "$row/control" "$row/experiment"
  cp -a "$row/control/build/bin/." "$row/tree/bin"
  case $changed in
    !*) rm "$row/experiment/${changed#!}" ;;
    =*) ;;
    ?*) echo "built otherwise" >> "$row/experiment/$changed" ;;
  esac
  [ -z "$tree_changed" ] || echo "built otherwise" >> "$row/tree/bin/$tree_changed"
  expected="${expected//\{row\}/$row}"

  CALVEX_REPROTEST="$here/reprotest_stand_in.sh" STAND_IN_CONTROL="$row/control" STAND_IN_EXPERIMENT="$row/experiment" \
    "$check" "$sources" "$row/tree" cmake/toolchain-mingw-i686.cmake "$zip" "$row/check" > "$row/output" 2>&1
  status=$?
  said="$(grep -m1 '^FAIL: ' "$row/output" | sed 's/ *$//')"
  if [ -z "$expected" ] && { [ $status -ne 0 ] || [ -n "$said" ]; }; then
    echo "FAILED: $name: the check failed (status $status):"
  elif [ -n "$expected" ] && [ $status -eq 0 ]; then
    echo "FAILED: $name: the check passed (status 0), expected: $expected"
  elif [ -n "$expected" ] && [ "$said" != "$expected" ]; then
    echo "FAILED: $name: expected: $expected"
    echo "  the check said: ${said:-no FAIL line} (status $status)"
  else
    echo "ok: $name${expected:+: $expected}"
    continue
  fi
  failed=1
  sed 's/^/  | /' "$row/output"
done
[ $failed -eq 0 ] && rm -rf "$work"
exit $failed
