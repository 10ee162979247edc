#!/usr/bin/env bash
# reprotest's stand-in for the reproducibility check's own rows
# (check_reproducible_verdict.sh): it builds nothing. Called with
# reprotest's arguments as check_reproducible.sh passes them, it stores
# each artifact that the last argument names from two prepared folders,
# STAND_IN_CONTROL and STAND_IN_EXPERIMENT (each a source folder as one
# build leaves it), where reprotest stores its two builds'
# (<store>/control/source-root, <store>/experiment-1/source-root), and
# answers as reprotest does: 0 where they hold the same bytes, 1 with a
# report in <store>/experiment-1.diffoscope.out where they differ, 2 where
# a build lacks one.
set -uo pipefail
set -f
store=
for arg; do
  case $arg in --store-dir=*) store="${arg#--store-dir=}" ;; esac
done
[ -n "$store" ] || { echo "reprotest stand-in: no --store-dir" >&2; exit 2; }
differ=()
for artifact in ${!#}; do
  for build in control experiment-1; do
    from="$STAND_IN_CONTROL"
    [ $build = control ] || from="$STAND_IN_EXPERIMENT"
    mkdir -p "$(dirname "$store/$build/source-root/$artifact")" &&
      cp "$from/$artifact" "$store/$build/source-root/$artifact" || exit 2
  done
  cmp -s "$store/control/source-root/$artifact" "$store/experiment-1/source-root/$artifact" ||
    differ+=("$artifact")
done
[ ${#differ[@]} -eq 0 ] && exit 0
printf '%s differs\n' "${differ[@]}" > "$store/experiment-1.diffoscope.out"
exit 1
