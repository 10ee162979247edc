#!/usr/bin/env bash
# The benchmarks (docs/performance.md), after a build, each in a Wine
# session of its own:
#   scripts/bench.sh exports [build folder] [rounds]   each export of calvex.dll
#       against a minimal routine of the same instructions
#   scripts/bench.sh probe [runs]   arithprobe.exe against the least program that
#       writes the same two lines (to a file), alternating (30 runs)
#   scripts/bench.sh exchange [runs]   the greeter's whole exchange (the greeter
#       parent tool with --press-ok and childgreeter.exe) against the same
#       exchange with the least child that does its job, alternating (30 runs)
# A run that fails (a status other than 0) stops the benchmark: a failed run
# is no time of the job.
set -euo pipefail
cd "$(dirname "$0")/.."
built() { [ -f "$1" ] || { echo "no $1: build first (cmake --build --preset default)" >&2; exit 1; }; }
usage() { echo "usage: bench.sh exports [build folder] [rounds] | probe [runs] | exchange [runs]" >&2; exit 2; }
case "${1:-}" in
  exports)
    built "${2:-build}/benchmarks/exports/export_ticks.exe"
    exec scripts/wine-session.sh run "${2:-build}/wine-sessions/bench" 32 scripts/wine-exec \
      "${2:-build}/benchmarks/exports/export_ticks.exe" ${3:+"$3"} ;;
  probe | exchange)
    [[ "${2:-30}" =~ ^[1-9][0-9]*$ ]] || usage
    built build/benchmarks/probe/least_probe.exe
    built build/benchmarks/exchange/least_greeter.exe
    exec scripts/wine-session.sh run build/wine-sessions/bench 32 "$0" --in-session "$1" "${2:-30}" ;;
  --in-session) ;;
  *) usage ;;
esac

mode="$2" runs="$3" out="$(mktemp)"
trap 'rm -f "$out"' EXIT
folder="$PWD/build/benchmarks/$mode"
case "$mode" in
  probe)
    programs=(arithprobe.exe least_probe.exe)
    run_one() { wine "$folder/$1" > "$out"; } ;;
  exchange)
    programs=(childgreeter.exe least_greeter.exe)
    run_one() { wine "$folder/greeterparent.exe" --press-ok --child "Z:$folder/$1" "Hello from the parent" > "$out"; } ;;
esac
declare -A total=()
# time_one <program>: one run, its time in microseconds added to its total.
time_one() {
  local start=${EPOCHREALTIME//[.,]/} status=0
  run_one "$1" || status=$?
  local end=${EPOCHREALTIME//[.,]/}
  if [ "$status" -ne 0 ]; then echo "bench.sh: a run of $1 ended with $status:" >&2; cat "$out" >&2; exit 1; fi
  total[$1]=$(( ${total[$1]:-0} + end - start ))
}
for program in "${programs[@]}"; do time_one "$program"; total[$program]=0; done  # a first run each, not counted
for ((i = 0; i < runs; i++)); do
  for program in "${programs[@]}"; do time_one "$program"; done
done
for program in "${programs[@]}"; do echo "$program: mean $(( total[$program] / runs )) us over $runs runs"; done
awk -v job="${total[${programs[0]}]}" -v least="${total[${programs[1]}]}" -v names="${programs[0]} / ${programs[1]}" \
  'BEGIN { printf "%s: %.2fx\n", names, job / least }'
