#!/usr/bin/env bash
# Runs a Windows program under Wine in the build's own throw-away prefix, without Wine's console
# noise. The prefix is made on first use (WINEPREFIX may name another one).
#
# Now and then Wine fails to start a program before it runs a line of its own: the program loses
# its connection to the Wine server ("wine client error:0: recvmsg: Connection reset by peer",
# exit 1 in a few hundredths of a second), or Wine's start dies without a word (a non-zero exit
# after a few hundredths of a second with nothing on standard output or standard error). That is
# Wine's failure, not the program's: such a run is started again, up to twice. Every program run
# here says something once its own code runs (a test program its GoogleTest header, at once), so
# a test that fails, even one that crashes, is never started again: every other result is passed
# on as it is.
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

# A silent run that ended within this many seconds never got to the program's own code.
silent_start_limit=3
errors=$(mktemp "${TMPDIR:-/tmp}/wine_run.XXXXXX")
output=$(mktemp "${TMPDIR:-/tmp}/wine_run.XXXXXX")
trap 'rm -f "${errors}" "${output}"' EXIT
status=0
for attempt in 1 2 3; do
    : >"${errors}"
    : >"${output}"
    set +e
    # Both streams still reach the caller as they come; a copy of each is kept to tell Wine's failure.
    exec 3> >(tee "${errors}" >&2)
    error_copier=$!
    exec 4> >(tee "${output}")
    output_copier=$!
    started=${SECONDS}
    "${wine}" "$@" 2>&3 >&4
    status=$?
    exec 3>&- 4>&-
    wait "${error_copier}" "${output_copier}"
    set -e
    [ "${status}" -eq 0 ] && exit 0
    if grep -q '^wine client error' "${errors}"; then
        reason="Wine lost its connection to the Wine server"
    elif [ ! -s "${errors}" ] && [ ! -s "${output}" ] && [ $((SECONDS - started)) -lt "${silent_start_limit}" ]; then
        reason="Wine's start of the program died without a word (exit ${status})"
    else
        exit "${status}"
    fi
    [ "${attempt}" -lt 3 ] && echo "wine_run.sh: ${reason}; running the program again" >&2
    sleep 1
done
exit "${status}"
