#!/usr/bin/env bash
# A Windows program's exit status comes back through every way the tree
# runs one, which is how every Windows test passes or fails: a program that
# exits 3 gives 3, one that exits 0 gives 0,
#  - through CTest's emulator (scripts/wine-exec), in the session that
#    CALVEX_WINE_SESSION names;
#  - through a session of its own (scripts/wine-session.sh run), in the
#    prefix CALVEX_WINE_ARCH names, in a folder beside this test's session;
#  - through the installed packages' session (debian/tests/wine-session,
#    run from the tree's top as autopkgtest does; always 32-bit).
#
#   check_wine_exec.sh <wine-exec>
set -uo pipefail
wine_exec="$1"
top="$(cd "$(dirname "$0")/../.." && pwd)"
session="${CALVEX_WINE_SESSION%/*}/exec-status-${CALVEX_WINE_ARCH:-32}"

# the status expected|the way|the Windows command line
cases=(
  "3|emulator|cmd /c exit 3"
  "0|emulator|cmd /c exit 0"
  "3|session|cmd /c exit 3"
  "0|session|cmd /c exit 0"
)
[ "${CALVEX_WINE_ARCH:-32}" != 32 ] || cases+=("3|autopkgtest|cmd /c exit 3" "0|autopkgtest|cmd /c exit 0")
failed=0
for case in "${cases[@]}"; do
  IFS='|' read -r expected way command <<< "$case"
  read -r -a words <<< "$command"
  case "$way" in
    emulator) run=("$wine_exec") ;;
    session) run=("$top/scripts/wine-session.sh" run "$session" "${CALVEX_WINE_ARCH:-32}" "$top/scripts/wine-exec") ;;
    autopkgtest) run=(debian/tests/wine-session "$top/scripts/wine-exec") ;;
  esac
  output="$(cd "$top" && "${run[@]}" "${words[@]}" 2>&1 < /dev/null)"
  status=$?
  if [ "$status" -eq "$expected" ]; then
    echo "ok: $command through ${run[0]}: status $status"
  else
    echo "FAILED: $command through ${run[*]}: status $status, expected $expected${output:+; it said: $output}"
    failed=1
  fi
done
exit $failed
