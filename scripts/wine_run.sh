#!/usr/bin/env bash
# Runs a Windows program under Wine in the build's own throw-away prefix, without Wine's console
# noise. The prefix is made on first use (WINEPREFIX may name another one).
#
# Now and then a Wine program loses its connection to the Wine server before it runs a line of its
# own ("wine client error:0: recvmsg: Connection reset by peer", exit 1 in a few hundredths of a
# second). That is Wine's failure, not the program's: such a run is started again, up to twice.
# Every other result, a failing test included, is passed on as it is.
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

errors=$(mktemp "${TMPDIR:-/tmp}/wine_run.XXXXXX")
trap 'rm -f "${errors}"' EXIT
status=0
for attempt in 1 2 3; do
    : >"${errors}"
    set +e
    # Standard error still reaches the caller as it comes; a copy is kept to tell Wine's failure.
    exec 3> >(tee "${errors}" >&2)
    copier=$!
    "${wine}" "$@" 2>&3
    status=$?
    exec 3>&-
    wait "${copier}"
    set -e
    if [ "${status}" -eq 0 ] || ! grep -q '^wine client error' "${errors}"; then
        exit "${status}"
    fi
    [ "${attempt}" -lt 3 ] && echo "wine_run.sh: Wine lost its connection to the Wine server; running the program again" >&2
    sleep 1
done
exit "${status}"
