#!/usr/bin/env bash
# Builds the project and runs its tests: a normal build, an AddressSanitizer +
# UndefinedBehaviorSanitizer build (the whole suite in both), and a ThreadSanitizer build
# (the dialog, GUI and loopback tests), all with warnings as errors; checks the formatting; makes
# the Debian package and checks it (scripts/check_package.sh) and runs the Ansible playbook
# against simulated cards (scripts/check_ansible.sh); then cross-builds the Windows program and
# its tests with mingw-w64, runs them under Wine on a virtual display, and makes the Windows zip.
# As root it first installs the Debian packages the build needs, then runs everything inside
# a private network namespace in which only loopback is up, so no test can reach another host.
# Without root it checks first that everything is installed and says how to install it if not.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" = 0 ] && [ -z "${VX418_IN_PRIVATE_NET:-}" ]; then
    bash scripts/install_deps.sh
    exec unshare --net env VX418_IN_PRIVATE_NET=1 bash -c 'ip link set lo up && exec bash scripts/test.sh'
fi
if [ "$(id -u)" != 0 ]; then
    bash scripts/install_deps.sh --check || exit 1
    echo "Note: not root, so the network-namespace tests are skipped (their reasons are listed below)."
fi

jobs=$(nproc 2>/dev/null || echo 2)
export QT_QPA_PLATFORM=offscreen

# Why each skipped test was skipped, from the test log of the run just made.
skip_reasons() {
    local log="build/$1/Testing/Temporary/LastTest.log"
    [ -f "${log}" ] || return 0
    awk '/: Skipped$/ { getline reason; next_reason = reason }
         /^\[  SKIPPED \] [^ ]+\.[^ ]+/ { print "  skipped: " $4 " (" next_reason ")" }' "${log}" | sort -u
}

status=0
echo "==== formatting ===="
if ! git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror; then
    echo "Formatting differs from .clang-format (fix with: git ls-files '*.cpp' '*.h' | xargs clang-format -i)"
    status=1
fi

# Every build runs even when an earlier one's tests fail; the exit status tells whether all passed.
tsan_targets="vx418_dialog_tests vx418_gui_tests vx418_loopback_tests vx418_cards_tests"
for preset in default asan tsan; do
    echo "==== ${preset} build ===="
    cmake --preset "${preset}"
    if [ "${preset}" = tsan ]; then
        # ThreadSanitizer runs only the test programs of the labels its test preset names.
        cmake --build --preset tsan -j"${jobs}" --target ${tsan_targets}
    else
        cmake --build --preset "${preset}" -j"${jobs}"
    fi
    echo "==== ${preset} tests ===="
    ctest --preset "${preset}" -j"${jobs}" || status=1
    skip_reasons "${preset}"
done

echo "==== Debian package ===="
bash scripts/check_package.sh || status=1
echo "==== Ansible playbook ===="
bash scripts/check_ansible.sh || status=1

# The Windows build: a throw-away Wine prefix for this run, its console noise silenced. The
# program's own tests (label wine) drive windows and the keyboard, so they run one at a time,
# with the Linux simulator on loopback addresses of its own as the cards the program connects to.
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
export WINEPREFIX="${PWD}/build/windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A Wine server left from an earlier run would write into the prefix while it is removed.
[ -d "${WINEPREFIX}" ] && { wineserver -k 2>/dev/null || true; sleep 1; }
rm -rf "${WINEPREFIX}"
cmake --preset windows
cmake --build --preset windows -j"${jobs}"
wineserver -k 2>/dev/null || true
echo "==== windows tests ===="
export VX418_WINE_CARD=127.41.8.11
build/default/cardsim/vx418-cardsim --address "${VX418_WINE_CARD}" >build/windows/wine-card.log 2>&1 &
card_pid=$!
# The rack window's two cards, in a process of their own so that the dialog's card keeps its identity.
export VX418_WINE_RACK=127.41.8.12,127.41.8.13
build/default/cardsim/vx418-cardsim --address 127.41.8.12 --address 127.41.8.13 >build/windows/wine-rack.log 2>&1 &
rack_pid=$!
# The prefix is made and Wine's own services are started before the tests, under a server that
# stays: a service that a test program's Wine starts inherits that test's output and holds it open
# until the service ends, which kept such a test running for seconds, once for over a minute.
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    wine wineboot -i </dev/null >/dev/null 2>&1 || true
    wineserver -w
    wineserver -p
    wine wineboot </dev/null >/dev/null 2>&1 || true
    status=0
    # Most of these tests wait on the card time-outs, not on the processor: three at a time.
    ctest --preset windows -j"$(( $1 + 1 ))" -LE wine || status=1
    # scripts/wine_run.sh starts a program again when Wine loses its server connection. The window
    # tests also get one more run for a start that dies without even that message (seen once under
    # Xvfb, 0.04 s, no output); a test that fails on its own fails both runs.
    ctest --preset windows -j1 -L wine --repeat until-pass:2 || status=1
    wineserver -k
    exit "${status}"' _ "${jobs}" || status=1
kill "${card_pid}" "${rack_pid}" 2>/dev/null || true
wait "${card_pid}" "${rack_pid}" 2>/dev/null || true
echo "==== Windows zip ===="
bash scripts/package_windows.sh || status=1
exit "${status}"
