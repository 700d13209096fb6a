#!/usr/bin/env bash
# Runs the same vx418ctl command lines (every command on one card and with --cards, text and
# JSON, refused writes, silent cards, --pilot, --max-failed, --only-failed, --log, --quiet)
# against the simulator with two builds, and diffs what users and scripts see: standard output,
# standard error, exit codes, the --log file, read-back files and the ledger's records, with
# times, durations, rates and round trips masked (standard error, logs and records sorted, as
# the cards of a run end in any order).
#
# Usage: bash scripts/compare_ctl_outputs.sh BASE_BUILD NEW_BUILD
#   e.g. bash scripts/compare_ctl_outputs.sh ../base/build/default build/default
# Runs inside a private network namespace (root: unshare --net); only loopback is used.
# Exits 0 when the outputs are the same, 1 with the differences otherwise.
set -u
post() { # masks what depends on timing, in place
    find "$1" -name cmd -delete
    find "$1" -type f | while read -r f; do
        sed -i -E -e 's/"(rtt_worst_us|chain|sequence)": *("[^"]*"|[0-9.e+-]+)/"\1":X/g' -e 's/  RATE//g' \
            -e 's/  [0-9.]+ KiB\/s  [0-9]+:[0-9]+ left//g' -e 's/rtt median [0-9.]+ ms worst [0-9.]+ ms/rtt X/g' \
            -e 's/ +[0-9]+\.[0-9] s  / T  /g' "$f"
        case "$f" in */stderr | */ledger | */log) sort -o "$f" "$f" ;; esac
    done
}
if [ -z "${VX418_COMPARE_PRIVATE:-}" ]; then
    [ $# -eq 2 ] || { echo "usage: $0 BASE_BUILD NEW_BUILD" >&2; exit 2; }
    base=$(cd "$1" && pwd); new=$(cd "$2" && pwd)
    out=$(mktemp -d /tmp/vx418-compare.XXXXXX)
    for side in base new; do
        build=$base; [ $side = new ] && build=$new
        unshare --net env VX418_COMPARE_PRIVATE=1 bash "$0" "$build" "$out/$side" | tail -1
        post "$out/$side"
    done
    if diff -r "$out/base" "$out/new"; then
        echo "$(ls "$out/new" | wc -l) command lines, the same output"
        rm -rf "$out"
        exit 0
    fi
    echo "differences above; both outputs are in $out" >&2
    exit 1
fi
set -u
B="$1"; OUT="$2"
CTL="$B/cli/vx418ctl"; SIM="$B/cardsim/vx418-cardsim"; IMG="$B/update/vx418-image"
ip link set lo up
export VX418CTL_TEST_PAUSE_MS=1
rm -rf "$OUT"; mkdir -p "$OUT"
W=$(mktemp -d /tmp/vx418-compare-work.XXXXXX)
cd "$W"
head -c 16000 /dev/zero | tr '\0' 'A' > payload.bin
"$IMG" wrap payload.bin new.bin --version 5.0.1 --date 2026-12-16 >/dev/null
head -c 30000 /dev/zero | tr '\0' 'B' > payload2.bin
"$IMG" wrap payload2.bin big.bin --version 5.0.2 --date 2026-12-17 >/dev/null
python3 - <<'PY'
import struct
b = bytearray(4000)
s = 12345
for i in range(len(b)):
    s = (s*1103515245 + 12345) & 0xffffffff
    b[i] = s >> 24
b[0:4] = b"JAM\x01"
rec = b"\0USERCODE\0" + b"7" + b"\0"
b[64:64+len(rec)] = rec
open("hw.jbc","wb").write(bytes(b))
PY
cat > cards.csv <<'CSV'
mac,ip,serial
02:00:7f:29:09:01,127.41.9.1,VX418-000201-001
02:00:7f:29:09:02,127.41.9.2,VX418-000202-001
02:00:7f:29:09:03,127.41.9.3,VX418-000203-001
02:00:7f:29:09:04,127.41.9.4,VX418-000204-001
CSV
cat > cards5.csv <<'CSV'
mac,ip,serial
02:00:7f:29:09:01,127.41.9.1,VX418-000201-001
02:00:7f:29:09:02,127.41.9.2,VX418-000202-001
02:00:7f:29:09:05,127.41.9.5,VX418-000205-001
02:00:7f:29:09:03,127.41.9.3,VX418-000203-001
CSV
ONE="--mac 02:00:7f:29:09:01 --ip 127.41.9.1"
SIMPIDS=()
start_sims() { # normal range, then optional: scenario file for card 127.41.9.2 only
    rm -rf state; mkdir -p state
    "$SIM" --address 127.41.9.1 --address 127.41.9.3 --address 127.41.9.4 --state-dir state >sim1.out 2>&1 &
    SIMPIDS=($!)
    if [ -n "${1:-}" ]; then
        "$SIM" --address 127.41.9.2 --state-dir state --scenario "$1" >sim2.out 2>&1 &
    else
        "$SIM" --address 127.41.9.2 --state-dir state >sim2.out 2>&1 &
    fi
    SIMPIDS+=($!)
    for _ in $(seq 50); do
        [ "$(cat sim1.out sim2.out 2>/dev/null | grep -c listening)" = 4 ] && break; sleep 0.05
    done
}
stop_sims() { for p in "${SIMPIDS[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done; SIMPIDS=(); }
mask() {
    sed -E -e "s#$W#WORK#g" \
        -e 's/[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z?/TIME/g' \
        -e 's/"(seconds|milliseconds|time|rtt_median_us|rtt_max_us|hash|prev_hash|previous|host|user|ms|median_us|max_us|worst_us)": *("[^"]*"|[0-9.e+-]+)/"\1":X/g' \
        -e 's/[0-9.]+ KiB\/s +[0-9]+:[0-9]+ left/RATE/g' \
        -e 's/ [0-9]+:[0-9]{2} / M:SS /g' -e 's/ +[0-9]+\.[0-9]s( |$)/ N.Ns\1/g'
}
n=0
run() { # name, sorted(0/1), args...
    local name="$1" sorted="$2"; shift 2
    n=$((n+1))
    local d="$OUT/$(printf %03d $n)-$name"; mkdir -p "$d"
    echo "$*" > "$d/cmd"
    rm -f run.log; rm -rf backups; mkdir -p backups
    "$CTL" "$@" --ledger "$W/ledger.sqlite" </dev/null >"$W/o" 2>"$W/e"; echo $? > "$d/rc"
    if [ "$sorted" = 1 ]; then mask <"$W/e" | sort >"$d/stderr"; else mask <"$W/e" >"$d/stderr"; fi
    mask <"$W/o" >"$d/stdout"
    [ -f run.log ] && mask <run.log | sort >"$d/log"
    ls backups >"$d/backups" 2>/dev/null; [ -f out.bin ] && md5sum <out.bin >"$d/outbin" && rm -f out.bin
    for f in backups/*; do [ -f "$f" ] && md5sum "$f" >>"$d/backups"; done
    if [ -f ledger.sqlite ]; then "$CTL" ledger export "$W/exp.jsonl" --ledger "$W/ledger.sqlite" >/dev/null 2>&1; mask <exp.jsonl | sort >"$d/ledger"; fi
    [ -z "${KEEP:-}" ] && rm -f ledger.sqlite; rm -f exp.jsonl
}
start_sims
run one-info 0 info $ONE
run one-info-json 0 info $ONE --json
run one-sget 0 settings get $ONE --json
run one-sset 0 settings set $ONE --serial VX418-000999-001
run one-sset-json 0 settings set $ONE --serial VX418-000998-001 --set-ip 192.168.1.22 --json
run one-fw 0 update-firmware new.bin $ONE --yes
run one-fw-json 0 update-firmware big.bin $ONE --yes --json
run one-fw-only 0 update-firmware new.bin $ONE --yes --only-changed --json
run one-fw-skip 0 update-firmware new.bin $ONE --yes --skip-same
run one-hw 0 update-hardware hw.jbc $ONE --yes --json
run one-hw-skip 0 update-hardware hw.jbc $ONE --yes --skip-same
run one-read 0 read-firmware out.bin $ONE --json
run one-read-all 0 read-firmware out.bin $ONE --all
run one-verify 0 verify-firmware new.bin $ONE --json
run one-verify-diff 0 verify-firmware big.bin $ONE
run one-audit 0 audit $ONE --firmware new.bin --hardware hw.jbc --serial VX418-000201-001 --deep --json
run one-log 0 info $ONE --log run.log
run one-quiet 0 update-firmware new.bin $ONE --yes -q
run one-noyes 0 update-firmware new.bin $ONE
run one-badfile 0 update-firmware hw.jbc $ONE --yes --json
run one-reset 0 reset $ONE --json
run one-silent 0 info --mac 02:00:7f:29:09:07 --ip 127.41.9.7 --retries 0 --json
KEEP=1 run one-restore-seq 0 settings set $ONE --serial VX418-000111-001
run one-restore 0 settings restore --serial VX418-000111-001 $ONE --yes --json
run many-info 1 --cards cards.csv info
run many-info-json 1 --cards cards.csv info --json
run many-sget 1 --cards cards.csv settings get
run many-sset 1 --cards cards.csv settings set --json
run many-fw 1 --cards cards.csv --yes update-firmware new.bin
run many-fw-json 1 --cards cards.csv --yes update-firmware big.bin --json
run many-fw-only 1 --cards cards.csv --yes update-firmware new.bin --only-changed --json
run many-fw-skip 1 --cards cards.csv --yes update-firmware new.bin --skip-same
run many-fw-q 1 --cards cards.csv --yes -q update-firmware big.bin
run many-hw 1 --cards cards.csv --yes update-hardware hw.jbc --json
run many-hw-skip 1 --cards cards.csv --yes update-hardware hw.jbc --skip-same
run many-read 1 --cards cards.csv read-firmware backups --json
run many-read-notfolder 1 --cards cards.csv read-firmware new.bin
run many-verify 1 --cards cards.csv verify-firmware big.bin --json
run many-verify-diff 1 --cards cards.csv verify-firmware new.bin
run many-audit 1 --cards cards.csv audit --firmware big.bin --hardware hw.jbc --deep --json
run many-log 1 --cards cards.csv --log run.log info
run many-jobs 1 --cards cards.csv --jobs 2 info
run many-noyes 1 --cards cards.csv update-firmware new.bin
run many-silent 1 --cards cards5.csv --retries 0 info --json
run many-silent-text 1 --cards cards5.csv --retries 0 info
run many-pilot-silent 1 --cards cards5.csv --retries 0 --pilot 3 --yes update-firmware new.bin --json
run many-maxfailed 1 --cards cards5.csv --retries 0 --jobs 1 --max-failed 1 --yes update-firmware big.bin
run many-reset 1 --cards cards.csv reset --json
stop_sims
cat > refuse.scn <<'SCN'
refuse cmd=C n=1 code=9
SCN
cat > refuse2.scn <<'SCN'
refuse cmd=W n=3 code=4
SCN
fresh() { stop_sims; start_sims "${1:-}"; }
fresh "$W/refuse.scn"; run many-refuse 1 --cards cards.csv --yes update-firmware new.bin --json
fresh "$W/refuse.scn"; run many-refuse-text 1 --cards cards.csv --yes update-firmware new.bin
fresh "$W/refuse.scn"; "$CTL" --cards cards.csv --yes update-firmware new.bin --json --no-ledger </dev/null > results.json 2>/dev/null
run many-onlyfailed 1 --cards cards.csv --only-failed results.json --yes update-firmware new.bin --json
fresh "$W/refuse.scn"; run many-onlyfailed-none 1 --cards cards.csv --only-failed "$W/results.json" info
fresh "$W/refuse.scn"; run many-pilot-refuse 1 --cards cards.csv --pilot 2 --yes update-firmware big.bin --json
fresh "$W/refuse.scn"; run many-maxfailed-refuse 1 --cards cards.csv --jobs 1 --max-failed 1 --yes update-firmware new.bin --json
fresh "$W/refuse.scn"; run many-maxfailed-pct 1 --cards cards.csv --jobs 1 --max-failed 20% --yes update-firmware new.bin
fresh "$W/refuse2.scn"; run many-refuse-log 1 --cards cards.csv --yes --log run.log update-hardware hw.jbc
fresh "$W/refuse.scn"; run one-refuse 0 update-firmware new.bin --mac 02:00:7f:29:09:02 --ip 127.41.9.2 --yes --json
fresh "$W/refuse2.scn"; run many-refuse-w 1 --cards cards.csv --yes update-hardware hw.jbc --json
fresh "$W/refuse2.scn"; run many-refuse-w-fw 1 --cards cards.csv --yes update-firmware big.bin
fresh "$W/refuse2.scn"; run many-sset-refuse 1 --cards cards.csv settings set --serial VX418-000777-001 --json
fresh "$W/refuse2.scn"; run many-restore 1 --cards cards.csv settings restore --yes
fresh; KEEP=1 run many-sset-for-restore 1 --cards cards.csv settings set --json
run many-restore-ok 1 --cards cards.csv settings restore --yes --json
fresh; run many-fw-q-json 1 --cards cards.csv --yes -q update-firmware new.bin --json
stop_sims
echo "$n command lines"
cd /; rm -rf "$W"
