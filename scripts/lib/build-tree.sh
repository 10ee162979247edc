# Sourced by the run and test commands.

# forget_other_generator <build tree>
# A tree that an older checkout configured with another generator cannot
# be configured with the presets' one: its cache goes, its outputs stay
# until the build replaces them.
forget_other_generator() {
  local tree="$1" cache="$1/CMakeCache.txt"
  [ -f "$cache" ] || return 0
  grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache" && return 0
  echo "$tree was configured with another generator: configuring it anew"
  rm -rf "$cache" "$tree/CMakeFiles"
}
