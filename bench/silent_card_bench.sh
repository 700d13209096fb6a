#!/bin/bash
# How long vx418ctl takes to give up on a card that falls silent for good, with recovery on (its
# default) and the product's timing (35 ms pause, 200 ms time-out): from the card's last answer
# (the last datagram received in --log) to the end of the program. One simulated card on loopback
# in a private network namespace stops answering at the Nth command (a "drop" rule for it and
# every command after it), while connecting, erasing, writing and verifying. Root only.
# Usage: silent_card_bench.sh VX418CTL VX418_CARDSIM VX418_IMAGE
set -eu
ctl=$1 sim=$2 image_tool=$3
[ "$(id -u)" = 0 ] || { echo "needs root (a private network namespace)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ctl sim image_tool work
unshare --net bash -c '
set -eu
ip link set lo up
head -c 20000 /dev/urandom > "$work/raw.bin"
"$image_tool" wrap "$work/raw.bin" "$work/fw.bin" --version 4.2.0 --date 01.02.2026 >/dev/null
# The command from which on the card answers nothing, and what vx418ctl does then.
rows="4:info 12:update-firmware 30:update-firmware 120:update-firmware"
for row in $rows; do
    n=${row%%:*} operation=${row#*:}
    printf "drop n=%s count=1000000\n" "$n" > "$work/silent.txt"
    "$sim" --address 127.41.50.1 --scenario "$work/silent.txt" > "$work/sim.out" 2>&1 &
    simpid=$!
    for _ in $(seq 50); do grep -q "127.41.50.1" "$work/sim.out" 2>/dev/null && break; sleep 0.1; done
    rm -f "$work/ctl.log"
    args=(--ip 127.41.50.1 --mac 02:00:7f:29:32:01 --log "$work/ctl.log" "$operation")
    [ "$operation" = info ] || args+=("$work/fw.bin" --yes)
    status=0
    "$ctl" "${args[@]}" > "$work/out.txt" 2> "$work/err.txt" || status=$?
    end=$(date +%s.%N)
    kill "$simpid"; wait "$simpid" 2>/dev/null || true
    last=$(grep " recv " "$work/ctl.log" | tail -1 | cut -d" " -f1)
    handshakes=$(grep -c " send 3 ?" "$work/ctl.log" || true)
    after=$(echo "$end - $(date -d "$last" +%s.%N)" | bc)
    printf "silent from command %s, %s: exit %s, handshakes sent %s, last answer to end %.2f s\n" \
        "$n" "$operation" "$status" "$handshakes" "$after"
done
'
