#!/usr/bin/env bash
# Makes the pictures with scripts/pictures.sh into a fresh folder, as a
# person would, and checks what each one shows: a PNG of a window's size,
# not blank, with the colour that proves the program drew.
#
#   check_pictures.sh <pictures.sh> <build tree> <work folder>
set -uo pipefail
pictures="$1" build="$2" work="$3"

rm -rf "$work"
mkdir -p "$work"
"$pictures" --build "$build" "$work" > "$work/output.txt" 2>&1
status=$?
cat "$work/output.txt"
if [ $status -ne 0 ]; then
  echo "FAIL: pictures.sh ended with status $status"
  exit 1
fi

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# file, the colour it must hold and why: the box's white face around its
# text; the navy background of the probe's two lines (the console's
# attribute 0x1E), which only the probe wrote.
cases=(
  "childgreeter-box.png #FFFFFF the box's face"
  "arithprobe-console.png #000080 the background of the probe's lines"
)
for entry in "${cases[@]}"; do
  read -r name colour what <<< "$entry"
  file="$work/$name"
  [ -f "$file" ] || { fail "$name was not made"; continue; }
  grep -qF "$file" "$work/output.txt" || fail "$name: its path was not printed"
  [ "$(identify -format '%m' "$file" 2>/dev/null)" = PNG ] || { fail "$name is not a PNG"; continue; }
  bytes=$(stat -c %s "$file")
  [ "$bytes" -ge 400 ] && [ "$bytes" -le 65536 ] || fail "$name: $bytes bytes, not a small picture"
  read -r width height colours <<< "$(identify -format '%w %h %k' "$file")"
  [ "$width" -ge 100 ] && [ "$width" -le 800 ] && [ "$height" -ge 60 ] && [ "$height" -le 600 ] ||
    fail "$name: ${width}x${height}, not a window's size"
  [ "$colours" -ge 2 ] || fail "$name: all one colour"
  histogram="$(convert "$file" -format %c histogram:info:-)"
  grep -qi " $colour " <<< "$histogram" || fail "$name: no $colour ($what)"
done

if [ $failures -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "both pictures made and plausible"
