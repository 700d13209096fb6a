#!/usr/bin/env bash
# Builds the project twice (normal, and AddressSanitizer + UndefinedBehaviorSanitizer), with
# warnings as errors, and runs the whole test suite in both builds; then cross-builds the
# Windows program and its tests with mingw-w64 and runs them under Wine on a virtual display.
# As root it first installs the Debian packages the build needs, then runs everything inside
# a private network namespace in which only loopback is up, so no test can reach another host.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" = 0 ] && [ -z "${VX418_IN_PRIVATE_NET:-}" ]; then
    bash scripts/install_deps.sh
    exec unshare --net env VX418_IN_PRIVATE_NET=1 bash -c 'ip link set lo up && exec bash scripts/test.sh'
fi

jobs=$(nproc 2>/dev/null || echo 2)
export QT_QPA_PLATFORM=offscreen

# Both builds run even when the first one's tests fail; the exit status tells whether all passed.
status=0
for preset in default asan; do
    echo "==== ${preset} build ===="
    cmake --preset "${preset}"
    cmake --build --preset "${preset}" -j"${jobs}"
    echo "==== ${preset} tests ===="
    ctest --preset "${preset}" -j"${jobs}" || status=1
done

# The Windows build: a throw-away Wine prefix for this run, its console noise silenced. The
# program's own tests (label wine) drive windows and the keyboard, so they run one at a time,
# with the Linux simulator on its own loopback address as the card the program connects to.
echo "==== windows build ===="
missing_tools=()
for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres wine wineserver xvfb-run; do
    command -v "${tool}" >/dev/null || missing_tools+=("${tool}")
done
[ -d /usr/src/googletest ] || missing_tools+=("/usr/src/googletest")
if [ ${#missing_tools[@]} -gt 0 ]; then
    echo "SKIPPED: the Windows build needs ${missing_tools[*]} (run this script as root to install them)"
    exit "${status}"
fi
export WINEPREFIX="${PWD}/build/windows/wineprefix" WINEDEBUG=-all
rm -rf "${WINEPREFIX}"
cmake --preset windows
cmake --build --preset windows -j"${jobs}"
wineserver -k 2>/dev/null || true
echo "==== windows tests ===="
export VX418_WINE_CARD=127.41.8.11
build/default/cardsim/vx418-cardsim --address "${VX418_WINE_CARD}" >build/windows/wine-card.log 2>&1 &
card_pid=$!
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    wineserver -p
    status=0
    ctest --preset windows -j"$1" -LE wine || status=1
    ctest --preset windows -j1 -L wine || status=1
    wineserver -k
    exit "${status}"' _ "${jobs}" || status=1
kill "${card_pid}" 2>/dev/null || true
wait "${card_pid}" 2>/dev/null || true
exit "${status}"
