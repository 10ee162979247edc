# shellcheck shell=bash
# Sourced: Debian packages installed quietly, apt's output in a log under
# ~/.cache/calvex/, and the machine's own archive as its apt sources name it
# (no script names an archive host).
calvex_cache="${XDG_CACHE_HOME:-$HOME/.cache}/calvex"
apt_log="$calvex_cache/setup-apt.log"
apt_lists_fresh=
say() { echo "$(basename "$0" .sh): $*"; }
# quietly <what> <command...>: its output into the log; its failure ends the
# script, showing the log's end.
quietly() {
  local what="$1"
  shift
  mkdir -p "$calvex_cache"
  echo "### $what ($(date +%T)): $*" >> "$apt_log"
  DEBIAN_FRONTEND=noninteractive "$@" >> "$apt_log" 2>&1 < /dev/null && return 0
  say "$what failed; the end of $apt_log:" >&2
  tail -n 30 "$apt_log" >&2
  exit 1
}
# need_root <what>: ends the script unless it runs as root.
need_root() { [ "$(id -u)" -eq 0 ] || { say "$1 needs root; run this as root" >&2; exit 1; }; }
# refresh_package_lists: apt-get update, once a run (again once a source is added).
refresh_package_lists() {
  [ -n "$apt_lists_fresh" ] || { say "reading the package lists…"; quietly "reading the package lists" apt-get update; apt_lists_fresh=1; }
}
# install_packages <package...>: installs those not installed.
install_packages() {
  local package missing=()
  for package; do
    dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  need_root "installing ${missing[*]}"
  refresh_package_lists
  say "installing ${missing[*]}…"
  quietly "installing ${missing[*]}" apt-get install -y --no-install-recommends "${missing[@]}"
}
# install_listed_packages <folder> [profile,...]: <folder>/debian/control's
# Build-Depends under those build profiles (none: all), as apt reads them,
# its own APT::Build-Essential (a native compiler) cleared. The first try
# reads no lists and downloads nothing: all there, it costs nothing.
install_listed_packages() {
  local conf="$calvex_cache/apt-no-build-essential.conf" args before
  mkdir -p "$calvex_cache"
  echo '#clear APT::Build-Essential;' > "$conf"
  args=(build-dep -y --no-install-recommends -c "$conf" ${2:+-P "$2"} "$1")
  echo "### the packages of debian/control${2:+ (profiles $2)}, with what is at hand ($(date +%T))" >> "$apt_log"
  # dpkg's status file changes when the first try installs anything.
  before="$(stat -c '%Y %s' /var/lib/dpkg/status)"
  if DEBIAN_FRONTEND=noninteractive apt-get --no-download "${args[@]}" >> "$apt_log" 2>&1 < /dev/null; then
    [ "$(stat -c '%Y %s' /var/lib/dpkg/status)" = "$before" ] ||
      say "installed what debian/control lists${2:+ under the build profiles $2}, from the package cache"
    return 0
  fi
  need_root "installing what debian/control lists"
  refresh_package_lists
  say "installing the packages debian/control lists${2:+ under the build profiles $2}…"
  quietly "installing the packages of debian/control" apt-get "${args[@]}"
}
# debian_archive_uri <suite>: the first 'deb' source that serves it.
# shellcheck disable=SC2016 # $(REPO_URI) is apt's own placeholder, not the shell's
debian_archive_uri() { apt-get indextargets --no-release-info --format '$(REPO_URI)' "Release: $1" "Target-Of: deb" | sed -n 1p; }
# release_codename: this machine's Debian release (bookworm, trixie).
release_codename() { (. /etc/os-release && echo "${VERSION_CODENAME:-}"); }
