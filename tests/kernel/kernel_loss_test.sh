#!/bin/bash
# Datagrams lost by the kernel, not by the simulator: in a private network namespace, nftables drops
# at random 1 in 100 of the UDP datagrams to port 41825 as loopback delivers them (the input hook:
# a drop on output would fail the sender with EPERM, which no network does; both directions, since the tool
# and the cards both use that port), and vx418ctl --cards updates four simulated cards with recovery
# on. Every card must end with exit 0 and its flash equal to the image. Needs root (a namespace of
# its own, whose rules go with it); otherwise it is skipped with the reason.
# Usage: kernel_loss_test.sh VX418CTL VX418_CARDSIM VX418_IMAGE
set -u
ctl=$1 sim=$2 image_tool=$3
if [ "$(id -u)" != 0 ]; then
    echo "SKIPPED: needs root for a private network namespace with nftables rules"
    exit 77
fi
if ! command -v nft >/dev/null || ! command -v unshare >/dev/null; then
    echo "SKIPPED: nft or unshare is not installed (scripts/install_deps.sh installs nftables)"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The runs' records go to a ledger of the test's own, never the user's.
export VX418_LEDGER="$work/ledger.sqlite"
export ctl sim image_tool work
unshare --net bash -c '
set -eu
ip link set lo up
nft add table inet vx418loss
nft add chain inet vx418loss in "{ type filter hook input priority 0; policy accept; }"
nft add rule inet vx418loss in udp dport 41825 numgen random mod 100 0 counter drop
head -c 4096 /dev/urandom > "$work/raw.bin"
"$image_tool" wrap "$work/raw.bin" "$work/fw.bin" --version 4.2.0 --date 01.02.2026 >/dev/null
printf "mac,ip\n" > "$work/cards.csv"
for i in 1 2 3 4; do printf "02:00:7f:29:1e:0%d,127.41.30.%d\n" $i $i >> "$work/cards.csv"; done
"$sim" --addresses 127.41.30.1-127.41.30.4 > "$work/sim.out" 2>&1 &
simpid=$!
trap "kill $simpid 2>/dev/null; wait $simpid 2>/dev/null" EXIT
for _ in $(seq 50); do grep -q "127.41.30.4" "$work/sim.out" 2>/dev/null && break; sleep 0.1; done
status=0
VX418CTL_TEST_PAUSE_MS=1 "$ctl" --cards "$work/cards.csv" --json --yes update-firmware "$work/fw.bin" \
    > "$work/out.json" 2> "$work/err.txt" || status=$?
echo "update-firmware: exit $status"
if [ "$status" != 0 ]; then cat "$work/out.json" "$work/err.txt"; exit 1; fi
grep -o "\"result\":\"success\"" "$work/out.json" | wc -l
# The flash of every card, read back through the same lossy path, equals the image.
status=0
VX418CTL_TEST_PAUSE_MS=1 "$ctl" --cards "$work/cards.csv" verify-firmware "$work/fw.bin" \
    > "$work/verify.txt" 2>&1 || status=$?
echo "verify-firmware: exit $status"
if [ "$status" != 0 ]; then cat "$work/verify.txt"; exit 1; fi
# The rule did drop datagrams: the run went through real loss.
nft list ruleset | grep -o "packets [0-9]*"
! nft list ruleset | grep -q "packets 0 "
'
