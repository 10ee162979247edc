# Sourced: installs Debian packages quietly. The package manager's output
# goes to a log under ~/.cache/calvex/; on failure the log's last lines and
# its path are printed.

calvex_cache="${XDG_CACHE_HOME:-$HOME/.cache}/calvex"
apt_log="$calvex_cache/setup-apt.log"

# missing_packages <package...>: prints those not installed, one a line.
missing_packages() {
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q 'install ok installed' || echo "$package"
  done
}

# quietly <what> <command...>: runs a package-manager command into the log.
quietly() {
  local what="$1"
  shift
  mkdir -p "$calvex_cache"
  echo "### $what ($(date +%T)): $*" >> "$apt_log"
  if ! DEBIAN_FRONTEND=noninteractive "$@" >> "$apt_log" 2>&1 < /dev/null; then
    echo "setup: $what failed; the end of $apt_log:" >&2
    tail -n 30 "$apt_log" >&2
    exit 1
  fi
}

apt_lists_fresh=
# refresh_package_lists: apt-get update, once per run.
refresh_package_lists() {
  [ -n "$apt_lists_fresh" ] && return 0
  echo "setup: reading the package lists…"
  quietly "reading the package lists" apt-get update
  apt_lists_fresh=1
}

# install_packages [-t SUITE] <package...>: installs what is missing.
install_packages() {
  local suite=() missing
  if [ "$1" = -t ]; then suite=(-t "$2"); shift 2; fi
  mapfile -t missing < <(missing_packages "$@")
  [ ${#missing[@]} -gt 0 ] || return 0
  refresh_package_lists
  echo "setup: installing ${#missing[@]} packages${suite:+ from ${suite[1]}} (${missing[*]})…"
  quietly "installing ${missing[*]}" apt-get install -y --no-install-recommends "${suite[@]}" "${missing[@]}"
}

# install_listed_packages <folder> [profile,...]: installs the Build-Depends
# of <folder>/debian/control that hold under those build profiles (none:
# every one), with apt's own reading of the list; apt installs nothing
# when they are all there. The first try uses the package lists at hand
# and downloads nothing; only when it cannot do the work are the lists read
# anew. apt's list APT::Build-Essential (build-essential, a native
# compiler) is cleared: the list is all the commands need.
install_listed_packages() {
  local folder="$1" profiles="${2:-}" args status_before
  mkdir -p "$calvex_cache"
  printf '#clear APT::Build-Essential;\n' > "$calvex_cache/apt-no-build-essential.conf"
  args=(build-dep -y --no-install-recommends -c "$calvex_cache/apt-no-build-essential.conf"
        ${profiles:+-P "$profiles"} "$folder")
  echo "### the packages of debian/control${profiles:+ (profiles $profiles)}, with what is at hand ($(date +%T))" >> "$apt_log"
  # dpkg's status file changes when the first try installs anything.
  status_before="$(stat -c '%Y %s' /var/lib/dpkg/status)"
  if DEBIAN_FRONTEND=noninteractive apt-get --no-download "${args[@]}" >> "$apt_log" 2>&1 < /dev/null; then
    [ "$(stat -c '%Y %s' /var/lib/dpkg/status)" = "$status_before" ] ||
      echo "setup: installed what debian/control lists${profiles:+ under the build profiles $profiles}, from the package cache"
    return 0
  fi
  refresh_package_lists
  echo "setup: installing the packages debian/control lists${profiles:+ under the build profiles $profiles}…"
  quietly "installing the packages of debian/control" apt-get "${args[@]}"
}
