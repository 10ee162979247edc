#!/usr/bin/env bash
# Makes the pictures with scripts/pictures.sh into a fresh folder, as a
# person would, and checks what each one shows: a PNG of a window's size,
# not blank, with the colour that proves the program drew, and the
# reference pictures of the Wine that drew them pixel for pixel: the box's
# text and the probe's two numbers as only working programs draw them
# (scripts/pictures.sh makes the same pixels each run). Another Wine draws
# the same windows with other pixels, so each Wine release the project
# runs on has its references, each folder naming its Wine in a
# pictures-wine.txt: docs/ (the README's pictures) and tests/pictures/*/.
# Pictures of a Wine with no references are not judged: the check says so
# and ends with its skip status, 77.
#
#   check_pictures.sh <pictures.sh> <build tree> <work folder>
#   check_pictures.sh --judge <folder> [<reference folder>...]
# --judge checks pictures already made in <folder> (with the
# pictures-wine.txt that pictures.sh writes beside them) against the
# reference folders (the tree's by default), making none.
set -uo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
if [ "${1:-}" = --judge ]; then
  work="$2" made=
  shift 2
else
  pictures="$1" build="$2" work="$3" made=1
  shift 3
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
references=("$@")
shopt -s nullglob
[ $# -gt 0 ] || references=("$top/docs" "$top"/tests/pictures/*/)

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The references are those whose Wine drew these pictures.
wine_made="$(cat "$work/pictures-wine.txt" 2>/dev/null)" || fail "pictures-wine.txt was not made"
reference='' known=()
for folder in "${references[@]}"; do
  folder="${folder%/}"
  wine_reference="$(cat "$folder/pictures-wine.txt" 2>/dev/null)"
  known+=("'$wine_reference' ($folder)")
  if [ -n "$wine_made" ] && [ "$wine_made" = "$wine_reference" ]; then reference="$folder"; break; fi
done
[ -z "$wine_made" ] || [ -n "$reference" ] ||
  echo "not judged: no reference pictures of '$wine_made', so the box's text and the probe's numbers are left out; the references: ${known[*]}"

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
  [ -n "$reference" ] || continue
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
if [ -z "$reference" ]; then
  echo "both pictures made and plausible; skipped: not compared with reference pictures"
  exit 77
fi
echo "both pictures made and plausible, and compared: the same pixels as $reference"
