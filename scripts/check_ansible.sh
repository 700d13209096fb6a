#!/usr/bin/env bash
# Runs the Ansible playbook of docs/ansible/ in local connection mode against simulated cards on
# loopback, with its install step switched off so this machine is not changed: two "hosts", three
# cards, one of which does not answer. Checks the report gathered on the controller and that the
# run fails because of that card, once with a vx418ctl run per card and once with one
# "vx418ctl --cards FILE" run per host, that a run with no inventory or no card fails, then that
# a run with good cards only succeeds.
# Runs in a private network namespace (made here unless test.sh made one). Needs the default
# build (vx418ctl and vx418-cardsim) and ansible-core.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [ -z "${VX418_IN_PRIVATE_NET:-}" ]; then
    if [ "$(id -u)" = 0 ]; then
        exec unshare --net env VX418_IN_PRIVATE_NET=1 bash -c 'ip link set lo up && exec bash "$0"' "$0"
    fi
    exec unshare --user --map-root-user --net env VX418_IN_PRIVATE_NET=1 \
        bash -c 'ip link set lo up && exec bash "$0"' "$0"
fi

build="${VX418_BUILD_DIR:-${root}/build/default}"
ctl="${build}/cli/vx418ctl"
cardsim="${build}/cardsim/vx418-cardsim"
for program in "${ctl}" "${cardsim}"; do
    [ -x "${program}" ] || {
        echo "FAIL: ${program} is not built (cmake --build --preset default)" >&2
        exit 1
    }
done
command -v ansible-playbook >/dev/null || {
    echo "FAIL: ansible-playbook is missing (package ansible-core)" >&2
    exit 1
}

work=$(mktemp -d)
cards=()
cleanup() {
    for pid in "${cards[@]}"; do kill "${pid}" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "${work}"
}
trap cleanup EXIT

# Each card has a serial of its own, so the report shows which card answered.
for n in 21 22; do
    "${cardsim}" --address "127.41.8.${n}" --serial "VX418-0000${n}-001" >"${work}/card${n}.log" 2>&1 &
    cards+=($!)
done
for n in 21 22; do
    for _ in $(seq 100); do
        grep -q "listening" "${work}/card${n}.log" && break
        sleep 0.05
    done
    grep -q "listening" "${work}/card${n}.log" || {
        echo "FAIL: card 127.41.8.${n} did not start: $(cat "${work}/card${n}.log")" >&2
        exit 1
    }
done

cat >"${work}/inventory.ini" <<'INI'
[vx418_hosts]
site-a vx418_cards='[{"mac": "02:11:22:33:44:21", "ip": "127.41.8.21"}]'
site-b vx418_cards='[{"mac": "02:11:22:33:44:22", "ip": "127.41.8.22"}, {"mac": "02:11:22:33:44:23", "ip": "127.41.8.23"}]'

[vx418_hosts:vars]
ansible_connection=local
ansible_python_interpreter=/usr/bin/python3
INI
# The same cards as cards files, one per host.
printf 'mac,ip\n02:11:22:33:44:21,127.41.8.21\n' >"${work}/cards-a.csv"
printf 'mac,ip\n02:11:22:33:44:22,127.41.8.22\n02:11:22:33:44:23,127.41.8.23\n' >"${work}/cards-b.csv"
sed -e "s|^site-a .*|site-a vx418_cards_file=${work}/cards-a.csv|" \
    -e "s|^site-b .*|site-b vx418_cards_file=${work}/cards-b.csv|" \
    "${work}/inventory.ini" >"${work}/inventory-cards.ini"
cat >"${work}/vars.json" <<JSON
{"vx418_install": false, "vx418ctl": "${ctl}", "vx418_report": "${work}/report.json",
 "vx418_environment": {"VX418CTL_TEST_TIMEOUT_MS": "2000"}}
JSON

# One vx418ctl at a time: on this one machine the "hosts" share UDP port 41825.
export ANSIBLE_FORKS=1 ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_LOCALHOST_WARNING=0 \
    ANSIBLE_LOCAL_TEMP="${work}/tmp" ANSIBLE_REMOTE_TEMP="${work}/tmp" ANSIBLE_HOME="${work}/home"
inventory="${work}/inventory.ini"
playbook() {
    ansible-playbook -i "${inventory}" -e "@${work}/vars.json" "$@" docs/ansible/vx418.yml \
        >"${work}/playbook.log" 2>&1
}

# Both forms must fail because of the silent card, and report every card on its own.
failures=0
check_failing_run() {
    local form=$1 status=0 before=${failures}
    rm -f "${work}/report.json"
    playbook || status=$?
    if [ "${status}" = 0 ]; then
        echo "FAIL (${form}): the run succeeded although the card 127.41.8.23 does not answer" >&2
        failures=$((failures + 1))
    fi
    python3 - "${work}/report.json" "${form}" <<'PY' || failures=$((failures + 1))
import json, sys
try:
    report = json.load(open(sys.argv[1]))
except Exception as error:
    sys.exit(f"FAIL: no report: {error}")
hosts = report["hosts"]
problems = []
def expect(condition, text):
    if not condition:
        problems.append(text)
expect(sorted(hosts) == ["site-a", "site-b"], f"hosts {sorted(hosts)}")
runs = {(host, r.get("card", {}).get("ip")): r for host, results in hosts.items() for r in results}
expect(len(runs) == 3, f"{len(runs)} results")
for host, ip, serial in [("site-a", "127.41.8.21", "VX418-000021-001"), ("site-b", "127.41.8.22", "VX418-000022-001")]:
    r = runs.get((host, ip), {})
    expect(r.get("exit_code") == 0, f"{host} {ip}: exit {r.get('exit_code')}")
    expect(r.get("result", {}).get("settings", {}).get("serial") == serial, f"{host} {ip}: {r.get('result')}")
    expect(r.get("result", {}).get("command") == "info", f"{host} {ip}: command")
r = runs.get(("site-b", "127.41.8.23"), {})
expect(r.get("exit_code") == 3, f"127.41.8.23: exit {r.get('exit_code')}, expected 3 (no answer)")
expect(r.get("result", {}).get("exit_code") == 3, "127.41.8.23: the JSON object is kept")
if problems:
    sys.exit(f"FAIL ({sys.argv[2]}): report: " + "; ".join(problems))
PY
    [ "${failures}" = "${before}" ] || cat "${work}/playbook.log"
}
check_failing_run "a run per card"
inventory="${work}/inventory-cards.ini"
check_failing_run "--cards"

# A cards file vx418ctl refuses fails the run too, and the report names the file.
printf 'mac,ip,colour\n02:11:22:33:44:21,127.41.8.21,red\n' >"${work}/cards-bad.csv"
sed -e "s|^site-a .*|site-a vx418_cards_file=${work}/cards-bad.csv|" "${work}/inventory.ini" \
    >"${work}/inventory-bad.ini"
inventory="${work}/inventory-bad.ini"
rm -f "${work}/report.json"
if playbook --limit site-a,localhost; then
    echo "FAIL: the run succeeded although vx418ctl refused the cards file" >&2
    failures=$((failures + 1))
fi
python3 - "${work}/report.json" "${work}/cards-bad.csv" <<'PY' || failures=$((failures + 1))
import json, sys
try:
    results = json.load(open(sys.argv[1]))["hosts"]["site-a"]
except Exception as error:
    sys.exit(f"FAIL (refused cards file): no report: {error}")
if not (len(results) == 1 and results[0].get("card") == {"cards_file": sys.argv[2]}
        and results[0].get("exit_code") == 2 and results[0].get("result", {}).get("exit_code") == 2):
    sys.exit(f"FAIL (refused cards file): report {results}")
PY
inventory="${work}/inventory.ini"

# No inventory, or one whose hosts name no card: nothing is asked, and the run fails saying why.
printf '[vx418_hosts]\nsite-a\n\n[vx418_hosts:vars]\nansible_connection=local\nansible_python_interpreter=/usr/bin/python3\n' \
    >"${work}/inventory-no-cards.ini"
for row in "|No host in group vx418_hosts: give the inventory with -i" \
    "${work}/inventory-no-cards.ini|No host of group vx418_hosts names a card"; do
    IFS='|' read -r empty_inventory message <<<"${row}"
    # An empty ANSIBLE_INVENTORY leaves the machine's own inventory out of it.
    if ANSIBLE_INVENTORY="${empty_inventory:-${work}/none.ini}" ansible-playbook -e "@${work}/vars.json" \
        docs/ansible/vx418.yml >"${work}/playbook.log" 2>&1; then
        echo "FAIL: the run with ${empty_inventory:-no inventory} succeeded though it asked no card" >&2
        failures=$((failures + 1))
    elif ! grep -q "${message}" "${work}/playbook.log"; then
        echo "FAIL: the run with ${empty_inventory:-no inventory} does not say '${message}'" >&2
        cat "${work}/playbook.log"
        failures=$((failures + 1))
    fi
done

rm -f "${work}/report.json"
if ! playbook --limit site-a,localhost; then
    echo "FAIL: the run with an answering card failed" >&2
    cat "${work}/playbook.log"
    failures=$((failures + 1))
fi
[ -s "${work}/report.json" ] || {
    echo "FAIL: the second run wrote no report" >&2
    failures=$((failures + 1))
}

if [ "${failures}" -gt 0 ]; then
    exit 1
fi
echo "ansible playbook checks passed"
