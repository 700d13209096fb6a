#!/usr/bin/env bash
# Runs the documentation's examples as a reader pastes them: every ```sh block marked with
#   <!-- example: run -->                 the block's commands must all succeed
#   <!-- example: window "TITLE" -->      the block opens the window TITLE: it must show, is then
#                                         closed as a window manager closes it, and the block
#                                         must end with status 0
# on the line before it, from the files given, in their order, in one shell (so what a block
# sets, its variables and folder, holds for the next). The shell starts in the source folder,
# with the built programs first on PATH, a terminal of its own on which every update question is
# answered "y", a virtual display, and temporary files under a folder of the test's own.
# Everything runs inside a private network namespace in which only loopback exists, so nothing
# the examples send can leave the machine; the demo's own namespaces are made inside it. The
# virtual display's socket is in a folder of the test's own.
#
# Usage: run_examples.sh SOURCE_DIR PROGRAM_DIR:... MARKDOWN_FILE...
# Exits 77 (skipped, saying why) without root, Xvfb or python3.
set -euo pipefail

skip() {
    # The form the test command's list of skip reasons reads.
    echo "run_examples.sh: Skipped"
    echo "$*"
    echo "[  SKIPPED ] Docs.ExamplesRunAsPasted"
    exit 77
}

if [ $# -lt 3 ]; then
    echo "Usage: run_examples.sh SOURCE_DIR PROGRAM_DIR:... MARKDOWN_FILE..." >&2
    exit 2
fi
source_dir=$(cd "$1" && pwd)
program_dirs=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)

[ "$(id -u)" = 0 ] || skip "needs root: the demo makes network namespaces of its own"
command -v Xvfb >/dev/null || skip "needs Xvfb for the windows (package xvfb)"
[ -x /usr/bin/python3 ] || skip "needs /usr/bin/python3 (package python3)"
command -v unshare >/dev/null || skip "needs unshare (package util-linux)"

if [ -z "${VX418_EXAMPLES_PRIVATE:-}" ]; then
    exec unshare --net --mount env VX418_EXAMPLES_PRIVATE=1 bash "$0" "${source_dir}" "${program_dirs}" "$@"
fi
ip link set lo up
# The X sockets' folder of this run's own (the mount is private to it): a window in the demo's
# namespaces reaches the display by that folder's socket, and another X server of this machine,
# one that took the same display number or removed a socket it thought stale, cannot replace it.
mkdir -p /tmp/.X11-unix
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix

work=$(mktemp -d)
xvfb_pid=
cleanup() {
    if [ -n "${xvfb_pid}" ]; then
        kill "${xvfb_pid}" 2>/dev/null || true
        wait "${xvfb_pid}" 2>/dev/null || true
    fi
    rm -rf "${work}"
}
trap cleanup EXIT

# ---- the marked blocks, each in a file of its own, and a script that runs them in order
main="${work}/examples.sh"
{
    echo "cd '${source_dir}'"
    echo "set -m  # each window block runs in a process group of its own"
} >"${main}"
count=0
for file in "$@"; do
    path="${source_dir}/${file}"
    [ -f "${path}" ] || {
        echo "examples: ${file} is missing" >&2
        exit 1
    }
    found=0
    awk '
        marker && NR == marker + 1 {
            if ($0 != "```sh") { print "examples: " FILENAME ":" NR ": the marked block is no ```sh block" > "/dev/stderr"; exit 1 }
            printf "%d\t%s\t%s\n", marker, kind, title
            marker = 0
            next
        }
        /^<!-- example: run -->$/ { marker = NR; kind = "run"; title = ""; next }
        /^<!-- example: window "[^"]+" -->$/ {
            marker = NR; kind = "window"; title = $0
            sub(/^<!-- example: window "/, "", title); sub(/" -->$/, "", title)
            next
        }
    ' "${path}" >"${work}/marks" || exit 1
    while IFS=$'\t' read -r line kind title; do
        count=$((count + 1))
        found=1
        block="${work}/block${count}.sh"
        awk -v start="${line}" 'NR > start + 1 { if ($0 ~ /^```/) exit; print }' "${path}" >"${block}"
        where="${file}:$((line + 2))"
        echo "echo; echo '==== ${where} (${kind}) ===='" >>"${main}"
        if [ "${kind}" = run ]; then
            # set -e holds inside the block: the first command that fails ends the run, named.
            printf 'set -e; trap '\''echo "examples: a command of %s failed (exit $?)"'\'' ERR\n' \
                "${where}" >>"${main}"
            printf '. %q\nset +e; trap - ERR\n' "${block}" >>"${main}"
        else
            cat >>"${main}" <<EOF
( set -e; . '${block}' ) &
block_pid=\$!
if ! /usr/bin/python3 '${here}/examples_helper.py' close-window "\${DISPLAY}" '${title}' 180 \${block_pid}; then
    kill -TERM -- -\${block_pid} 2>/dev/null; wait \${block_pid}
    echo "examples: ${where} showed no window '${title}'"; exit 1
fi
for _ in \$(seq 600); do kill -0 \${block_pid} 2>/dev/null || break; sleep 0.1; done
if kill -0 \${block_pid} 2>/dev/null; then
    kill -TERM -- -\${block_pid} 2>/dev/null; wait \${block_pid}
    echo "examples: ${where} did not end within 60 s of its window's close"; exit 1
fi
wait \${block_pid} || { status=\$?; echo "examples: ${where} ended with exit \${status}"; exit 1; }
EOF
        fi
    done <"${work}/marks"
    [ "${found}" = 1 ] || {
        echo "examples: ${file} has no marked example" >&2
        exit 1
    }
done
echo "echo; echo 'examples: all ${count} blocks ran'" >>"${main}"

# ---- a virtual display of the test's own, on a display number that no one uses; it keeps
# running when its last window closes (a server that starts over refuses connections meanwhile)
exec 3>"${work}/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset >"${work}/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do
    [ -s "${work}/display" ] && break
    sleep 0.1
done
[ -s "${work}/display" ] || {
    cat "${work}/xvfb.log" >&2
    echo "examples: Xvfb did not start" >&2
    exit 1
}

mkdir -p "${work}/tmp"
status=0
env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY -u XAUTHORITY \
    DISPLAY=":$(cat "${work}/display")" TMPDIR="${work}/tmp" PATH="${program_dirs}:${PATH}" \
    VX418CTL_TEST_PAUSE_MS=0 VX418CTL_TEST_TIMEOUT_MS=1000 \
    /usr/bin/python3 "${here}/examples_helper.py" terminal bash "${main}" || status=$?
if [ "${status}" != 0 ]; then
    echo "examples: failed (exit ${status}); the script that ran them:" >&2
    cat "${main}" >&2
fi
exit "${status}"
