#!/usr/bin/env bash
# The benchmarks (docs/performance.md), after a build, each in a Wine
# session of its own:
#   scripts/bench.sh exports [build folder] [rounds]   each export of calvex.dll
#       against a minimal routine of the same instructions
#   scripts/bench.sh probe [runs]   arithprobe.exe against the least program that
#       writes the same two lines (to a file), alternating (30 runs)
set -euo pipefail
cd "$(dirname "$0")/.."
built() { [ -f "$1" ] || { echo "no $1: build first (cmake --build --preset default)" >&2; exit 1; }; }
case "${1:-}" in
  exports)
    built "${2:-build}/benchmarks/exports/export_ticks.exe"
    exec scripts/wine-session.sh run "${2:-build}/wine-sessions/bench" 32 scripts/wine-exec \
      "${2:-build}/benchmarks/exports/export_ticks.exe" ${3:+"$3"} ;;
  probe)
    built build/benchmarks/probe/least_probe.exe
    exec scripts/wine-session.sh run build/wine-sessions/bench 32 "$0" --runs "${2:-30}" ;;
  --runs) ;;  # in the session
  *) echo "usage: bench.sh exports [build folder] [rounds] | probe [runs]" >&2; exit 2 ;;
esac

runs="$2" out="$(mktemp)"
trap 'rm -f "$out"' EXIT
programs=(arithprobe.exe least_probe.exe)
declare -A total=([arithprobe.exe]=0 [least_probe.exe]=0)
# time_one <program>: one run's time in microseconds.
time_one() { local start=${EPOCHREALTIME//[.,]/}; wine "$PWD/build/benchmarks/probe/$1" > "$out"; echo $(( ${EPOCHREALTIME//[.,]/} - start )); }
for program in "${programs[@]}"; do time_one "$program" >/dev/null; done
for ((i = 0; i < runs; i++)); do
  for program in "${programs[@]}"; do total[$program]=$(( total[$program] + $(time_one "$program") )); done
done
for program in "${programs[@]}"; do echo "$program: mean $(( total[$program] / runs )) us over $runs runs"; done
