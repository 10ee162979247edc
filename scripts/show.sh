#!/usr/bin/env bash
# Runs the deliverables once and shows what they do. Called by run.sh.
set -uo pipefail
cd "$(dirname "$0")/.."
bin="$PWD/build/bin"
out="$(mktemp)"

echo "== arithprobe.exe, standard output to a file"
scripts/wine-exec "$bin/arithprobe.exe" > "$out"
echo "exit status $?; the file holds:"
cat "$out"
xxd "$out"

echo
echo "== childgreeter.exe, started by a parent with pipes as its standard handles"
scripts/wine-exec build/tools/greeterparent.exe "$@" --child "Z:$bin/childgreeter.exe" "Hello from the parent"
echo "exit status $?"
rm -f "$out"
