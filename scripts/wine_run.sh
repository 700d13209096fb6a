#!/usr/bin/env bash
# Runs a Windows program under Wine in the build's own throw-away prefix, without Wine's console
# noise. The prefix is made on first use (WINEPREFIX may name another one).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-${here}/build/windows/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
wine=$(command -v wine)
if [ ! -f "${WINEPREFIX}/system.reg" ]; then
    mkdir -p "${WINEPREFIX}"
    (flock 9
     if [ ! -f "${WINEPREFIX}/system.reg" ]; then
         "${wine}" wineboot -i >/dev/null 2>&1 || true
         wineserver -w || true
     fi) 9>"${WINEPREFIX}.lock"
fi
exec "${wine}" "$@"
