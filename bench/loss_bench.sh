#!/bin/bash
# Time of vx418ctl --cards update-firmware over simulated cards, with and without loss in the
# kernel: inside a private network namespace nftables drops at random PER_MILLE of every 1000
# datagrams to port 41825 as loopback delivers them (both directions). Prints one line per run;
# every card must end with exit 0 (checked with verify-firmware through the same path). Root only.
# LOG (optional): a file to which the update's datagrams go (vx418ctl --log), for
# bench/loss_log_summary.py to count the recoveries by step and the time they cost.
# Usage: loss_bench.sh VX418CTL VX418_CARDSIM VX418_IMAGE CARDS IMAGE_BYTES PER_MILLE [LOG]
set -eu
ctl=$1 sim=$2 image_tool=$3 cards=$4 bytes=$5 permille=$6 log=${7:-}
[ -z "$log" ] || log=$(realpath -m "$log")
[ "$(id -u)" = 0 ] || { echo "needs root (a private network namespace with nftables rules)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ctl sim image_tool cards bytes permille work log
unshare --net bash -c '
set -eu
ip link set lo up
if [ "$permille" != 0 ]; then
    nft add table inet vx418loss
    nft add chain inet vx418loss in "{ type filter hook input priority 0; policy accept; }"
    nft add rule inet vx418loss in udp dport 41825 numgen random mod 1000 "<" "$permille" counter drop
fi
payload=$((bytes - 256))
head -c "$payload" /dev/urandom > "$work/raw.bin"
"$image_tool" wrap "$work/raw.bin" "$work/fw.bin" --version 4.2.0 --date 01.02.2026 >/dev/null
printf "mac,ip\n" > "$work/cards.csv"
for i in $(seq "$cards"); do printf "02:00:7f:29:28:%02x,127.41.40.%d\n" "$i" "$i" >> "$work/cards.csv"; done
"$sim" --addresses "127.41.40.1-127.41.40.$cards" > "$work/sim.out" 2>&1 &
simpid=$!
trap "kill $simpid 2>/dev/null; wait $simpid 2>/dev/null" EXIT
for _ in $(seq 100); do grep -q "127.41.40.$cards:" "$work/sim.out" 2>/dev/null && break; sleep 0.1; done
start=$(date +%s.%N)
status=0
logargs=()
[ -z "$log" ] || logargs=(--log "$log")
"$ctl" "${logargs[@]}" --cards "$work/cards.csv" --json --yes update-firmware "$work/fw.bin" > "$work/out.json" 2>/dev/null || status=$?
end=$(date +%s.%N)
recoveries=$(grep -o "\"recoveries\":[0-9]*" "$work/out.json" | cut -d: -f2 | paste -sd+ | bc)
vstatus=0
"$ctl" --cards "$work/cards.csv" verify-firmware "$work/fw.bin" > /dev/null 2>&1 || vstatus=$?
dropped=$(nft list ruleset 2>/dev/null | grep -o "packets [0-9]*" | cut -d" " -f2 || true)
printf "cards %s bytes %s loss %s/1000: update exit %s in %.1f s, recoveries %s, verify exit %s, kernel drops %s\n" \
    "$cards" "$bytes" "$permille" "$status" "$(echo "$end - $start" | bc)" "$recoveries" "$vstatus" "${dropped:-0}"
'
