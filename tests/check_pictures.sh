#!/usr/bin/env bash
# Makes the pictures with scripts/pictures.sh into a fresh folder, as a
# person would, and checks what each one shows: a PNG of a window's size,
# not blank, with the colour that proves the program drew, and, where the
# same Wine made the committed pictures (docs/), those pictures pixel for
# pixel: the box's text and the probe's two numbers as only working
# programs draw them (scripts/pictures.sh makes the same pixels each run).
#
#   check_pictures.sh <pictures.sh> <build tree> <work folder>
#   check_pictures.sh --judge <folder> [<reference folder>]
# --judge checks pictures already made in <folder> (with the
# pictures-wine.txt that pictures.sh writes beside them) against those of
# <reference folder> (docs/ by default), making none.
set -uo pipefail
reference="$(cd "$(dirname "$0")/../docs" && pwd)"
if [ "${1:-}" = --judge ]; then
  work="$2" reference="${3:-$reference}" made=
else
  pictures="$1" build="$2" work="$3" made=1
  rm -rf "$work"
  mkdir -p "$work"
  "$pictures" --build "$build" "$work" > "$work/output.txt" 2>&1
  status=$?
  cat "$work/output.txt"
  if [ $status -ne 0 ]; then
    echo "FAIL: pictures.sh ended with status $status"
    exit 1
  fi
fi

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The committed pictures are compared where the Wine that drew them drew
# these: another Wine draws the same windows with other pixels.
wine_made="$(cat "$work/pictures-wine.txt" 2>/dev/null)" || fail "pictures-wine.txt was not made"
wine_reference="$(cat "$reference/pictures-wine.txt" 2>/dev/null)"
compare_pixels=
if [ -n "$wine_made" ] && [ "$wine_made" = "$wine_reference" ]; then
  compare_pixels=1
else
  echo "note: not compared with $reference: its pictures were made with '$wine_reference', these with '$wine_made'"
fi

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
  [ -z "$made" ] || grep -qF "$file" "$work/output.txt" || fail "$name: its path was not printed"
  [ "$(identify -format '%m' "$file" 2>/dev/null)" = PNG ] || { fail "$name is not a PNG"; continue; }
  bytes=$(stat -c %s "$file")
  if [ "$bytes" -lt 400 ] || [ "$bytes" -gt 65536 ]; then fail "$name: $bytes bytes, not a small picture"; fi
  read -r width height colours <<< "$(identify -format '%w %h %k' "$file")"
  if [ "$width" -lt 100 ] || [ "$width" -gt 800 ] || [ "$height" -lt 60 ] || [ "$height" -gt 600 ]; then
    fail "$name: ${width}x${height}, not a window's size"
  fi
  [ "$colours" -ge 2 ] || fail "$name: all one colour"
  histogram="$(convert "$file" -format %c histogram:info:-)"
  grep -qi " $colour " <<< "$histogram" || fail "$name: no $colour ($what)"
  [ -n "$compare_pixels" ] || continue
  # compare's verdict is its status: 0 the same pixels, 1 different, 2 not comparable.
  differing="$(compare -metric AE "$reference/$name" "$file" null: 2>&1)"
  case $? in
    0) ;;
    1) fail "$name: $differing pixels differ from $reference/$name (what the working programs draw)" ;;
    *) fail "$name: not comparable with $reference/$name: $differing" ;;
  esac
done

if [ $failures -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "both pictures made and plausible${compare_pixels:+, and the same pixels as $reference}"
