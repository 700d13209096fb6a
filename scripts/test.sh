#!/usr/bin/env bash
# Builds the project and runs its tests: a normal build, an AddressSanitizer +
# UndefinedBehaviorSanitizer build (the whole suite in both), and a ThreadSanitizer build
# (the dialog, GUI and loopback tests), all with warnings as errors; checks the formatting.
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
         /^\[  SKIPPED \] / { print "  skipped: " $4 " (" next_reason ")" }' "${log}" | sort -u
}

status=0
echo "==== formatting ===="
if ! git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror; then
    echo "Formatting differs from .clang-format (fix with: git ls-files '*.cpp' '*.h' | xargs clang-format -i)"
    status=1
fi

# Every build runs even when an earlier one's tests fail; the exit status tells whether all passed.
for preset in default asan tsan; do
    echo "==== ${preset} build ===="
    cmake --preset "${preset}"
    cmake --build --preset "${preset}" -j"${jobs}"
    echo "==== ${preset} tests ===="
    ctest --preset "${preset}" -j"${jobs}" || status=1
    skip_reasons "${preset}"
done
exit "${status}"
