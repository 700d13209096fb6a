#!/usr/bin/env bash
# Practise the many-cards commands of vx418ctl on a rack of simulated cards, end to end:
# one vx418-cardsim process serves four cards on loopback (127.41.9.1 to 127.41.9.4), and
# `vx418ctl --cards cards.csv` reads them, stores their serial numbers, updates their firmware
# (--only-changed, then --skip-same), verifies it and reads it back into backups/.
#
# Usage: bash scripts/practice_rack.sh [FOLDER]
# The practice's files (cards.csv, the image, backups/, the cards' state files, the simulator's
# output) go to FOLDER, by default a new folder under /tmp; the script says where at the end.
# It builds what it needs when build/default lacks it. Only loopback addresses are used, inside
# a private network namespace (as root `unshare --net`, otherwise `unshare --user --net` where
# the system allows it), so nothing it sends can leave the machine. It exits 1, naming them, when
# any of its steps failed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="${root}/build/default"
ctl="${build}/cli/vx418ctl"
sim="${build}/cardsim/vx418-cardsim"
image_tool="${build}/update/vx418-image"
first=127.41.9.1
last=127.41.9.4

if [ -z "${VX418_PRACTICE_PRIVATE:-}" ]; then
    if [ ! -x "${ctl}" ] || [ ! -x "${sim}" ] || [ ! -x "${image_tool}" ]; then
        echo "Building vx418ctl, vx418-image and vx418-cardsim first (build/default)..."
        cmake --preset default >/dev/null
        cmake --build --preset default -j2 --target vx418ctl vx418-image vx418-cardsim
    fi
    folder="${1:-$(mktemp -d /tmp/vx418-practice.XXXXXX)}"
    mkdir -p "${folder}"
    folder=$(cd "${folder}" && pwd)
    # A private network namespace in which only loopback exists.
    if [ "$(id -u)" = 0 ]; then
        exec unshare --net env VX418_PRACTICE_PRIVATE=1 bash "$0" "${folder}"
    elif unshare --user --map-root-user --net true 2>/dev/null; then
        exec unshare --user --map-root-user --net env VX418_PRACTICE_PRIVATE=1 bash "$0" "${folder}"
    fi
    echo "Note: no private network namespace is available; the practice uses this machine's loopback." >&2
    set -- "${folder}"
else
    ip link set lo up
fi
folder="$1"
cd "${folder}"

# The rack: one simulator process, one card per address, each keeping its state in cards/.
"${sim}" --addresses "${first}-${last}" --state-dir cards >cardsim.out 2>&1 &
sim_pid=$!
trap 'kill ${sim_pid} 2>/dev/null; wait ${sim_pid} 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    [ "$(grep -c listening cardsim.out 2>/dev/null || true)" = 4 ] && break
    sleep 0.1
done
if [ "$(grep -c listening cardsim.out || true)" != 4 ]; then
    cat cardsim.out >&2
    echo "The simulated cards did not start (is UDP port 41825 on ${first} in use?)." >&2
    exit 1
fi

# The cards file: a header line, then one card per line (each simulated card's MAC is made from
# its address; on loopback no ARP entry is needed, on a real network it must be the card's).
cat >cards.csv <<'CSV'
mac,ip,serial
02:00:7f:29:09:01,127.41.9.1,VX418-000201-001
02:00:7f:29:09:02,127.41.9.2,VX418-000202-001
02:00:7f:29:09:03,127.41.9.3,VX418-000203-001
02:00:7f:29:09:04,127.41.9.4,VX418-000204-001
CSV

# A small firmware image (16 KiB) with its footer: version 5.0.1.
head -c 16000 /dev/urandom >payload.bin
"${image_tool}" wrap payload.bin new.bin --version 5.0.1 --date 2026-12-16

failed=()
step() {
    echo
    echo "\$ vx418ctl $*"
    local status=0
    "${ctl}" "$@" </dev/null || status=$?
    if [ "${status}" != 0 ]; then
        echo "(exit ${status})"
        failed+=("vx418ctl $* (exit ${status})")
    fi
}
step --cards cards.csv info
step --cards cards.csv settings set                          # each card's serial from the file
step --cards cards.csv --yes update-firmware new.bin --only-changed  # writes only differing sectors
step --cards cards.csv --yes update-firmware new.bin --skip-same     # all at 5.0.1: nothing written
step --cards cards.csv verify-firmware new.bin
mkdir -p backups
step --cards cards.csv read-firmware backups/                # backups/127.41.9.1.bin, ...
step --cards cards.csv --json info

kill "${sim_pid}"
wait "${sim_pid}" 2>/dev/null || true
trap - EXIT
echo
echo "The practice's files are in ${folder}:"
echo "  cards.csv        the cards file (mac,ip,serial)"
echo "  new.bin          the firmware image (version 5.0.1)"
echo "  backups/         what read-firmware read from each card"
echo "  cards/           each simulated card's state (flash, settings, identity)"
echo "  cardsim.out      what the simulator printed"
echo "Run it again on the same cards with: bash scripts/practice_rack.sh ${folder}"
if [ ${#failed[@]} -gt 0 ]; then
    echo >&2
    echo "These steps failed:" >&2
    printf '  %s\n' "${failed[@]}" >&2
    exit 1
fi
