# Sourced: the Wine prefix the project runs its programs in. Two stand
# side by side, chosen by CALVEX_WINE_ARCH:
#   32 (the default): a 32-bit prefix, standing for 32-bit Windows
#      (CALVEX_WINEPREFIX moves it);
#   64: a 64-bit prefix, standing for 64-bit Windows, where our 32-bit
#      programs run as 32-bit processes over a 64-bit system
#      (CALVEX_WINEPREFIX64 moves it).
# Both live outside the build tree, so that a clean build does not pay
# for new ones. The architecture is always named, never left to Wine's
# default, which depends on the Wine packages installed.
: "${CALVEX_WINE_ARCH:=32}"
calvex_cache="${XDG_CACHE_HOME:-$HOME/.cache}/calvex"
case "$CALVEX_WINE_ARCH" in
  32)
    export WINEPREFIX="${CALVEX_WINEPREFIX:-$calvex_cache/wine32}"
    export WINEARCH=win32
    ;;
  64)
    export WINEPREFIX="${CALVEX_WINEPREFIX64:-$calvex_cache/wine64}"
    export WINEARCH=win64
    ;;
  *)
    echo "CALVEX_WINE_ARCH must be 32 or 64, not '$CALVEX_WINE_ARCH'" >&2
    return 1 2>/dev/null || exit 1
    ;;
esac
unset calvex_cache
export WINEDEBUG="${WINEDEBUG:--all}"
# No .NET or HTML engine in the prefix: nothing here needs them, and their
# installers would ask to download.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree=;mshtml=}"
