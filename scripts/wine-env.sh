# Sourced: the 32-bit Wine prefix the project runs its programs in. It lives
# outside the build tree so that a clean build does not pay for a new one.
: "${CALVEX_WINEPREFIX:=${XDG_CACHE_HOME:-$HOME/.cache}/calvex/wine32}"
export WINEPREFIX="$CALVEX_WINEPREFIX"
export WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:--all}"
# No .NET or HTML engine in the prefix: nothing here needs them, and their
# installers would ask to download.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree=;mshtml=}"
