#!/usr/bin/env bash
# Runs the deliverables once and shows what they do. Called by run.sh.
# Ends with 0 when the probe printed its two lines and ended with 0, and
# the exchange with the greeter succeeded.
set -uo pipefail
cd "$(dirname "$0")/.."
bin="$PWD/build/bin"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
failed=()

echo "== arithprobe.exe, standard output to a file"
scripts/wine-exec "$bin/arithprobe.exe" > "$out"
status=$?
echo "exit status $status; the file holds:"
cat "$out"
xxd "$out"
[ "$status" -eq 0 ] || failed+=("the probe ended with $status")
printf ' 1\r\n 12\r\n' | cmp -s - "$out" || failed+=("the probe's output is not ' 1' and ' 12'")

echo
echo "== childgreeter.exe, started by a parent with pipes as its standard handles"
scripts/wine-exec build/tools/greeterparent.exe "$@" --child "Z:$bin/childgreeter.exe" "Hello from the parent"
status=$?
echo "exit status $status"
[ "$status" -eq 0 ] || failed+=("the exchange failed (the parent ended with $status)")

[ ${#failed[@]} -eq 0 ] && exit 0
printf 'FAILED: %s\n' "${failed[@]}" >&2
exit 1
