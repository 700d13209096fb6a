#!/usr/bin/env bash
# Builds the project and runs its tests: a normal build, an AddressSanitizer +
# UndefinedBehaviorSanitizer build (the whole suite in both), and a ThreadSanitizer build
# (the dialog, GUI and loopback tests), all with warnings as errors; checks the formatting; builds
# the fuzz programs with Clang and runs each for a few seconds on its corpus; makes the Debian
# package and checks it (scripts/check_package.sh) and runs the Ansible playbook against simulated
# cards (scripts/check_ansible.sh); then cross-builds the Windows program and its tests with
# mingw-w64, runs them under Wine on a virtual display, and makes the Windows zip.
# As root it first installs the Debian packages the build needs, then runs everything inside
# a private network namespace in which only loopback is up, so no test can reach another host.
# Without root it checks first that everything is installed and says how to install it if not.
#
# The suites mostly wait on the card's time-outs, so they run 4 tests per core; while one runs,
# the next build is made beside it at a lower priority (never beside the Windows tests). The run
# ends with one line per stage (passed, failed with what failed, or skipped with why, and its
# time) and the exit status: 0 when every stage passed.
#   VX418_FUZZ_SECONDS  how long each fuzz program runs (default 5)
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

# nproc counts the cores this run may use (taskset included).
cores=$(nproc 2>/dev/null || echo 2)
test_jobs=$((cores * 4))
export QT_QPA_PLATFORM=offscreen
logs=build/logs
mkdir -p "${logs}"
run_started=${SECONDS}

# ---- the summary: one line per stage, printed however the run ends
summary=()
status=0
record() { # stage, seconds, result ("passed", "FAILED: ...", "skipped: ..."), [lines below it]
    local stage=$1 seconds=$2 result=$3
    shift 3
    summary+=("$(printf '%-18s %5s s  %s' "${stage}" "${seconds}" "${result}")")
    local line
    for line in "$@"; do summary+=("$(printf '%-18s %5s    %s' "" "" "${line}")"); done
    [[ ${result} == FAILED* ]] && status=1
    return 0
}
print_summary() {
    local code=$?
    [ "${status}" != 0 ] && code=1
    echo
    echo "==== summary (${cores} cores, suites at ${test_jobs} tests at once, $((SECONDS - run_started)) s in all) ===="
    printf '%s\n' "${summary[@]}"
    echo "exit status ${code}"
    exit "${code}"
}
trap print_summary EXIT

# Runs a command as a stage of its own, in the foreground; returns its status.
stage() { # name, command...
    local name=$1 started=${SECONDS} code=0
    shift
    echo "==== ${name} ===="
    "$@" || code=$?
    if [ "${code}" = 0 ]; then
        record "${name}" $((SECONDS - started)) passed
    else
        record "${name}" $((SECONDS - started)) "FAILED (exit ${code})"
    fi
    return "${code}"
}

# ---- builds; all but the first are made beside a suite, at a lower priority
configure_and_build() { # preset, [targets]
    local preset=$1
    shift
    cmake --preset "${preset}" || return
    if [ $# -gt 0 ]; then
        cmake --build --preset "${preset}" -j"${cores}" --target "$@"
    else
        cmake --build --preset "${preset}" -j"${cores}"
    fi
}
start_build() { # preset, command...: started in the background, its output in build/logs
    build_preset=$1
    shift
    echo "==== ${build_preset} build (beside the tests, log ${logs}/${build_preset}-build.log) ===="
    rm -f "${logs}/${build_preset}-build.result"
    (
        renice -n 10 -p "${BASHPID}" >/dev/null
        started=${SECONDS}
        result=0
        "$@" >"${logs}/${build_preset}-build.log" 2>&1 || result=$?
        echo "${result} $((SECONDS - started))" >"${logs}/${build_preset}-build.result"
    ) &
    build_pid=$!
}
finish_build() { # waits for the last background build; 0 when it succeeded
    local preset=${build_preset} result=1 seconds=0
    wait "${build_pid}" || true
    [ -f "${logs}/${preset}-build.result" ] && read -r result seconds <"${logs}/${preset}-build.result"
    if [ "${result}" = 0 ]; then
        record "${preset} build" "${seconds}" "passed (beside the tests)"
        return 0
    fi
    echo "==== ${preset} build FAILED (exit ${result}); the end of ${logs}/${preset}-build.log: ===="
    grep -E 'error|Error|FAILED' "${logs}/${preset}-build.log" | head -n 40
    tail -n 20 "${logs}/${preset}-build.log"
    record "${preset} build" "${seconds}" "FAILED (exit ${result}; log ${logs}/${preset}-build.log)"
    return 1
}

# ---- test suites
# Why each skipped test was skipped, from the test log of the run just made.
skip_reasons() { # build folder
    local log="$1/Testing/Temporary/LastTest.log"
    [ -f "${log}" ] || return 0
    awk '/: Skipped$/ { getline reason; next_reason = reason }
         /^\[  SKIPPED \] [^ ]+\.[^ ]+/ { print $4 " (" next_reason ")" }' "${log}" | sort -u
}
suite() { # name, build folder, ctest arguments...
    local name=$1 folder=$2 started=${SECONDS} result ran skipped=()
    shift 2
    echo "==== ${name} ===="
    local log="${logs}/${name// /-}.log"
    if ctest "$@" 2>&1 | tee "${log}"; [ "${PIPESTATUS[0]}" = 0 ]; then
        ran=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "${log}" | tail -n 1)
        result="passed (${ran:-?} tests)"
    else
        local failed=()
        if [ -f "${folder}/Testing/Temporary/LastTestsFailed.log" ]; then
            mapfile -t failed < <(cut -d: -f2- "${folder}/Testing/Temporary/LastTestsFailed.log")
        fi
        if [ ${#failed[@]} -eq 0 ]; then
            result="FAILED (ctest could not run the tests; see above)"
        elif [ ${#failed[@]} -gt 12 ]; then
            result="FAILED ${#failed[@]} tests: $(printf '%s, ' "${failed[@]:0:12}")and $((${#failed[@]} - 12)) more"
        else
            result="FAILED ${#failed[@]} test(s): $(printf '%s, ' "${failed[@]}")"
            result=${result%, }
        fi
    fi
    mapfile -t skipped < <(skip_reasons "${folder}")
    if [ ${#skipped[@]} -gt 0 ]; then
        printf '  skipped: %s\n' "${skipped[@]}"
        # In the summary each reason once, with how many tests it skipped.
        mapfile -t skipped < <(printf '%s\n' "${skipped[@]}" | sed 's/^[^ ]* (\(.*\))$/\1/' | sort | uniq -c |
            awk '{ n = $1; $1 = ""; print "skipped " n ":" $0 }')
    fi
    record "${name}" $((SECONDS - started)) "${result}" "${skipped[@]}"
}

# Runs every fuzz program of the fuzz build on a copy of its seed corpus (the seeds stay as they
# are); a crash or a sanitizer report fails the stage and leaves the input in build/fuzz/artifacts.
fuzz_runs() {
    local seconds=${VX418_FUZZ_SECONDS:-5} failed=() program name work
    mkdir -p build/fuzz/artifacts
    while read -r program; do
        name=$(basename "${program}")
        work="build/fuzz/runs/${name}"
        rm -rf "${work}"
        mkdir -p "${work}"
        local corpus="fuzz/corpus/${name#fuzz_}"
        [ -d "${corpus}" ] || corpus=""
        if timeout $((seconds + 60)) "${program}" -max_total_time="${seconds}" -timeout=10 -rss_limit_mb=2048 \
            -artifact_prefix="build/fuzz/artifacts/${name}-" "${work}" ${corpus:+"${corpus}"} \
            >"${work}.log" 2>&1; then
            echo "${name}: $(grep -o 'Done [0-9]* runs' "${work}.log" | tail -n 1) on ${corpus:-an empty corpus}"
        else
            echo "${name}: FAILED; the end of ${work}.log:"
            tail -n 30 "${work}.log"
            failed+=("${name}")
        fi
    done < <(find build/fuzz -path build/fuzz/runs -prune -o -type f -executable -name 'fuzz_*' -print | sort)
    [ ${#failed[@]} -eq 0 ] || {
        echo "fuzz programs that failed: ${failed[*]}"
        return 1
    }
}

# ---- the Windows build: what it needs, its Wine prefix and its tests
windows_missing=()
for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres wine wineserver xvfb-run; do
    command -v "${tool}" >/dev/null || windows_missing+=("${tool}")
done
[ -d /usr/src/googletest ] || windows_missing+=("/usr/src/googletest")
# A throw-away Wine prefix for this run, its console noise silenced.
export WINEPREFIX="${PWD}/build/windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
windows_build() {
    # A Wine server left from an earlier run would write into the prefix while it is removed.
    [ -d "${WINEPREFIX}" ] && { wineserver -k 2>/dev/null || true; sleep 1; }
    rm -rf "${WINEPREFIX}"
    configure_and_build windows
    local result=$?
    wineserver -k 2>/dev/null || true
    return "${result}"
}
# The program's own tests (label wine) drive windows and the keyboard, so they run one at a time,
# with the Linux simulator on loopback addresses of its own as the cards the program connects to.
windows_tests() {
    export VX418_WINE_CARD=127.41.8.11
    build/default/cardsim/vx418-cardsim --address "${VX418_WINE_CARD}" >build/windows/wine-card.log 2>&1 &
    local card_pid=$!
    # The rack window's two cards, in a process of their own so that the dialog's card keeps its identity.
    export VX418_WINE_RACK=127.41.8.12,127.41.8.13
    build/default/cardsim/vx418-cardsim --address 127.41.8.12 --address 127.41.8.13 >build/windows/wine-rack.log 2>&1 &
    local rack_pid=$!
    # The prefix is made and Wine's own services are started before the tests, under a server that
    # stays: a service that a test program's Wine starts inherits that test's output and holds it
    # open until the service ends, which kept such a test running for seconds, once for over a
    # minute. One Wine program (a command prompt reading a pipe that is never written) stays for
    # the whole run, so that Wine's services and desktop are not ended and started again for each
    # test program. scripts/wine_run.sh, which runs every test program, starts a program again
    # when Wine's start of it dies; a test that fails on its own is never run again.
    # The suites run in this shell, so that their lines reach the summary: the virtual display is
    # started here (xvfb-run's own shell would drop this script's functions from what it passes on).
    local display_file
    display_file=$(mktemp)
    Xvfb -displayfd 9 -screen 0 1280x1024x24 -noreset -nolisten tcp 9>"${display_file}" >/dev/null 2>&1 &
    local xvfb_pid=$! waited=0
    while [ ! -s "${display_file}" ] && [ "${waited}" -lt 100 ] && kill -0 "${xvfb_pid}" 2>/dev/null; do
        sleep 0.1
        waited=$((waited + 1))
    done
    if [ -s "${display_file}" ]; then
        local saved_display=${DISPLAY:-}
        export DISPLAY=":$(head -n 1 "${display_file}")"
        wine wineboot -i </dev/null >/dev/null 2>&1 || true
        wineserver -w
        wineserver -p
        wine wineboot </dev/null >/dev/null 2>&1 || true
        local keep
        keep=$(mktemp -u) && mkfifo "${keep}" && exec 7<>"${keep}" && rm -f "${keep}"
        wine cmd.exe /q <&7 7>&- >/dev/null 2>&1 &
        suite "windows tests" build/windows --preset windows -j$((cores + 1)) -LE wine
        suite "window tests" build/windows --preset windows -j1 -L wine
        exec 7>&-
        wineserver -k 2>/dev/null || true
        if [ -n "${saved_display}" ]; then export DISPLAY="${saved_display}"; else unset DISPLAY; fi
    else
        record "windows tests" 0 "FAILED (the virtual display did not start)"
    fi
    kill "${xvfb_pid}" 2>/dev/null || true
    wait "${xvfb_pid}" 2>/dev/null || true
    rm -f "${display_file}"
    kill "${card_pid}" "${rack_pid}" 2>/dev/null || true
    wait "${card_pid}" "${rack_pid}" 2>/dev/null || true
}
export logs

# ==== the stages, in order
formatting() {
    git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror && return 0
    echo "Formatting differs from .clang-format (fix with: git ls-files '*.cpp' '*.h' | xargs clang-format -i)"
    return 1
}
stage formatting formatting || true

tsan_targets="vx418_dialog_tests vx418_gui_tests vx418_loopback_tests vx418_cards_tests vx418_ledger_tests vx418-image"
default_built=0
stage "default build" configure_and_build default && default_built=1

start_build asan configure_and_build asan
if [ "${default_built}" = 1 ]; then
    suite "default tests" build/default --preset default -j"${test_jobs}"
else
    record "default tests" 0 "skipped: the default build failed"
fi
asan_built=0
finish_build && asan_built=1

# ThreadSanitizer runs only the test programs of the labels its test preset names.
start_build tsan configure_and_build tsan ${tsan_targets}
if [ "${asan_built}" = 1 ]; then
    suite "asan tests" build/asan --preset asan -j"${test_jobs}"
else
    record "asan tests" 0 "skipped: the asan build failed"
fi
tsan_built=0
finish_build && tsan_built=1

# The fuzz programs (Clang) and the Debian package's programs are built beside the tsan tests.
# A failed package build shows in the package checks, which build it again.
fuzz_and_package_build() {
    local result=0
    configure_and_build fuzz || result=$?
    bash scripts/package_deb.sh || true
    return "${result}"
}
if command -v clang++ >/dev/null; then
    start_build fuzz fuzz_and_package_build
else
    start_build package bash scripts/package_deb.sh
fi
if [ "${tsan_built}" = 1 ]; then
    suite "tsan tests" build/tsan --preset tsan -j"${test_jobs}"
else
    record "tsan tests" 0 "skipped: the tsan build failed"
fi
fuzz_built=0
finish_build && fuzz_built=1

# The Windows build is made beside the fuzz runs and the package and playbook checks.
windows_built=0
if [ ${#windows_missing[@]} -eq 0 ]; then
    start_build windows windows_build
fi
if ! command -v clang++ >/dev/null; then
    record "fuzz runs" 0 "skipped: clang++ is missing (run this script as root to install it)"
elif [ "${fuzz_built}" = 1 ]; then
    stage "fuzz runs" fuzz_runs || true
else
    record "fuzz runs" 0 "skipped: the fuzz build failed"
fi
if [ "${default_built}" = 1 ]; then
    stage "Debian package" bash scripts/check_package.sh || true
    stage "Ansible playbook" bash scripts/check_ansible.sh || true
else
    record "Debian package" 0 "skipped: the default build failed"
    record "Ansible playbook" 0 "skipped: the default build failed"
fi

if [ ${#windows_missing[@]} -gt 0 ]; then
    why="skipped: needs ${windows_missing[*]} (run this script as root to install them)"
    record "windows build" 0 "${why}"
    record "windows tests" 0 "skipped: no Windows build"
    record "Windows zip" 0 "skipped: no Windows build"
    exit "${status}"
fi
finish_build && windows_built=1
if [ "${windows_built}" = 1 ] && [ "${default_built}" = 1 ]; then
    windows_tests
elif [ "${windows_built}" = 1 ]; then
    record "windows tests" 0 "skipped: the default build (the simulated cards) failed"
else
    record "windows tests" 0 "skipped: the windows build failed"
fi
if [ "${windows_built}" = 1 ]; then
    stage "Windows zip" bash scripts/package_windows.sh || true
else
    record "Windows zip" 0 "skipped: the windows build failed"
fi
exit "${status}"
