#!/usr/bin/env bash
# CTest's emulator (scripts/wine-exec) ends with the Windows program's own
# exit status, which is how every Windows test passes or fails: a program
# that exits 3 gives 3, one that exits 0 gives 0, in the session that
# CALVEX_WINE_SESSION names.
#
#   check_wine_exec.sh <wine-exec>
set -uo pipefail
wine_exec="$1"

# the status expected|the Windows command line
cases=(
  "3|cmd /c exit 3"
  "0|cmd /c exit 0"
)
failed=0
for case in "${cases[@]}"; do
  IFS='|' read -r expected command <<< "$case"
  read -r -a words <<< "$command"
  output="$("$wine_exec" "${words[@]}" 2>&1)"
  status=$?
  if [ "$status" -eq "$expected" ]; then
    echo "ok: $command: status $status"
  else
    echo "FAILED: $command through $wine_exec: status $status, expected $expected${output:+; it said: $output}"
    failed=1
  fi
done
exit $failed
