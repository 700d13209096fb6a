#!/usr/bin/env bash
# Builds vx418utility and starts it against a simulated VX-418 card; the dialog opens with the
# card's MAC and IP address in its connection row, so pressing CONNECT is all there is to do.
#
# As root: two network namespaces of this run's own, joined by a veth pair. The card side has the
# dialog's own defaults (IP 192.168.1.10, MAC 02:11:22:33:44:55), the host side 192.168.1.5/24.
# Nothing leaves the namespaces, and they are removed when the dialog closes. It installs only
# the packages the demo needs, and what it makes in build/ belongs to the user who ran sudo.
# Without root: the simulated card listens on loopback 127.41.8.10 inside a private network
# namespace of the user's own (only loopback there).
# Without a desktop (no DISPLAY or WAYLAND_DISPLAY) the dialog runs on a virtual display that the
# demo starts itself.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

card_mac=02:11:22:33:44:55
loopback_ip=127.41.8.10

# Run with sudo, the files the demo makes in the tree go back to the user who ran it.
give_back() {
    if [ "$(id -u)" = 0 ] && [ -n "${SUDO_UID:-}" ] && [ "${SUDO_UID}" != 0 ] && [ -d "${root}/build" ]; then
        chown -R "${SUDO_UID}:${SUDO_GID:-${SUDO_UID}}" "${root}/build" || true
    fi
}

if [ -z "${VX418_DEMO_PRIVATE:-}" ] && [ -z "${VX418_DEMO_VIRTUAL_DISPLAY:-}" ]; then
    if [ "$(id -u)" = 0 ]; then
        bash scripts/install_deps.sh --demo
    else
        bash scripts/install_deps.sh --demo --check || exit 1
    fi
    cmake --preset default >/dev/null
    cmake --build --preset default -j"$(nproc 2>/dev/null || echo 2)" --target vx418utility vx418-cardsim
    give_back
fi

# Without a desktop the demo starts a virtual display of its own (Xvfb, from the demo's packages)
# and runs the dialog there: it starts and answers as on a desktop, but nobody sees it.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    if ! command -v xvfb-run >/dev/null 2>&1; then
        echo "vx418utility needs a display: no DISPLAY or WAYLAND_DISPLAY is set, and the virtual display" >&2
        echo "(xvfb-run) is not installed. Install it with:  sudo bash scripts/install_deps.sh --demo" >&2
        echo "or start the demo from a desktop session." >&2
        exit 1
    fi
    exec xvfb-run -a -s "-screen 0 1280x1024x24" env VX418_DEMO_VIRTUAL_DISPLAY=1 bash "$0"
fi
if [ -n "${VX418_DEMO_VIRTUAL_DISPLAY:-}" ] && [ -z "${VX418_DEMO_PRIVATE:-}" ]; then
    echo "No desktop (DISPLAY and WAYLAND_DISPLAY were unset): the dialog runs on the virtual display" \
        "${DISPLAY}, where nobody sees it. Stop the demo with Ctrl+C; to use the dialog, start the demo" \
        "from a desktop session."
fi

if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR="/tmp/runtime-$(id -u)"
    mkdir -p -m 700 "${XDG_RUNTIME_DIR}"
fi
sim="${root}/build/default/cardsim/vx418-cardsim"
app="${root}/build/default/app/qt/vx418utility"
state="${root}/build/demo-card.state"

if [ "$(id -u)" != 0 ] || [ -n "${VX418_DEMO_PRIVATE:-}" ]; then
    # Without root: a private network namespace of this user's own, in which only loopback
    # exists, so nothing the dialog sends can leave the machine. Where the system does not allow
    # one, the machine's own network is used: the dialog still starts on the loopback card.
    if [ -z "${VX418_DEMO_PRIVATE:-}" ]; then
        if unshare --user --map-root-user --net true 2>/dev/null; then
            exec unshare --user --map-root-user --net env VX418_DEMO_PRIVATE=1 bash "$0"
        fi
        echo "Note: no private network namespace is available; the dialog uses this machine's network." >&2
    else
        ip link set lo up
    fi
    "${sim}" --address "${loopback_ip}" --state "${state}" &
    sim_pid=$!
    trap 'kill ${sim_pid} 2>/dev/null; wait ${sim_pid} 2>/dev/null || true' EXIT
    trap 'exit 130' INT TERM HUP
    sleep 0.3
    echo "Simulated card on ${loopback_ip} (UDP 41825); the dialog opens with its address: press CONNECT."
    "${app}" --mac "${card_mac}" --ip "${loopback_ip}"
    exit 0
fi

# Names of this run's own, so that two demos at once do not meet; both go when the demo ends.
host_ns="vx418-demo-host-$$"
card_ns="vx418-demo-card-$$"
cleanup() {
    if [ -n "${sim_pid:-}" ]; then
        kill "${sim_pid}" 2>/dev/null || true
        wait "${sim_pid}" 2>/dev/null || true
    fi
    ip netns del "${host_ns}" 2>/dev/null || true
    ip netns del "${card_ns}" 2>/dev/null || true
    give_back
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
ip netns add "${host_ns}"
ip netns add "${card_ns}"
ip -n "${host_ns}" link add vx418h type veth peer name vx418c netns "${card_ns}"
ip -n "${host_ns}" link set lo up
ip -n "${card_ns}" link set lo up
ip -n "${card_ns}" link set vx418c address "${card_mac}"
ip -n "${host_ns}" addr add 192.168.1.5/24 dev vx418h
ip -n "${card_ns}" addr add 192.168.1.10/24 dev vx418c
ip -n "${host_ns}" link set vx418h up
ip -n "${card_ns}" link set vx418c up

ip netns exec "${card_ns}" "${sim}" --address 192.168.1.10 --state "${state}" &
sim_pid=$!
sleep 0.3
echo "Simulated card at 192.168.1.10 (MAC ${card_mac}) in namespace ${card_ns}; press CONNECT."
ip netns exec "${host_ns}" "${app}" --mac "${card_mac}" --ip 192.168.1.10
