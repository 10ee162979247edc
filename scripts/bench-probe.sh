#!/usr/bin/env bash
# Times arithprobe.exe against the least program that loads calvex.dll and
# writes the same two lines, alternating the two in one run so that both
# see the same machine. Output goes to a file, as a redirected run's does.
# Usage: scripts/bench-probe.sh [runs]   (after a build)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-30}"
dir="$PWD/build/benchmarks/probe"
if [ -z "${CALVEX_WINE_SESSION:-}" ]; then
  exec scripts/with-wine-session.sh build/wine-sessions/bench 32 "$0" "$@"
fi
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

time_one() {
  local start end
  start=$(date +%s%N)
  wine "$dir/$1" > "$out/probe.out"
  end=$(date +%s%N)
  echo $(( (end - start) / 1000 ))
}

declare -A total
for program in arithprobe.exe least_probe.exe; do total[$program]=0; time_one "$program" >/dev/null; done
for ((i = 0; i < runs; i++)); do
  for program in arithprobe.exe least_probe.exe; do
    total[$program]=$(( total[$program] + $(time_one "$program") ))
  done
done
for program in arithprobe.exe least_probe.exe; do
  echo "$program: mean $(( total[$program] / runs )) us over $runs runs"
done
