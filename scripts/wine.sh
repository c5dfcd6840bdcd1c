#!/usr/bin/env bash
# Runs a Windows executable under Wine in the build's own throw-away prefix,
# without a display and without Wine's debug chatter.
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
# Debian's wine64 package, without the wrapper of the wine package.
wine=/usr/lib/wine/wine64
export WINEPREFIX="${WINEPREFIX:-$racine/build/windows-wine}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  mkdir -p "$WINEPREFIX"
  "$wine" wineboot --init >/dev/null 2>&1 || true
fi
exec "$wine" "$@"
