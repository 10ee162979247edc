# Sourced: the machine's own Debian archive, read from its apt sources, so
# that no script names an archive host.

# debian_archive_uri <suite>
# Prints the URI of the first configured 'deb' source (deb822 `.sources` or
# one-line `.list`) that serves <suite>.
debian_archive_uri() {
  local suite="$1" file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -e "$file" ] || continue
    awk -v suite="$suite" '
      function flush() { if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " suite " ") && uri != "") { print uri; found = 1; exit } }
      /^[ \t]*$/ { flush(); types = suites = uri = ""; next }
      /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0 }
      /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
      /^URIs:/ { sub(/^URIs:[ \t]*/, ""); split($0, uris, /[ \t]+/); uri = uris[1] }
      END { if (!found) flush() }' "$file" | head -n1
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$file" ] || continue
    awk -v suite="$suite" '
      $1 == "deb" { i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ } if ($(i + 1) == suite) { print $i; exit } }' "$file"
  done
}

# release_codename: this machine's Debian codename (bookworm, trixie).
release_codename() {
  (. /etc/os-release && echo "${VERSION_CODENAME:-}")
}
