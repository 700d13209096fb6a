#!/usr/bin/env python3
"""Where a lossy rack update spends its time: reads the --log of loss_bench.sh (vx418ctl --log)
and counts, per phase and per command whose exchange failed, the recoveries (every handshake of
a card after its first) and what each cost: from the failed exchange's last datagram to the
answer of the recovery's handshake. Also lists the slowest cards with their recoveries.

Usage: loss_log_summary.py LOG
"""
import collections
import re
import sys
from datetime import datetime

LINE = re.compile(r"^(\S+) (\S+) (send|recv) (\d+) (.*)$")
NUMBER = re.compile(r"^-?\d+\\r\\n$")


def stamp(text):
    return datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").timestamp()


def kind(data):
    """The kind of a datagram the tool sent."""
    word = data.replace("\\r\\n", "")
    if word in ("?", "Synchronized", "OK", "RESEND"):
        return word if word in ("?", "Synchronized") else "ack " + word
    head = word.split(" ")[0]
    if head in ("U", "P", "E", "W", "R", "C", "J", "K", "*"):
        return word[:3] if head == "*" else head
    if NUMBER.match(data):
        return "checksum"
    return "data line"


def main(path):
    cards = collections.defaultdict(list)
    with open(path, encoding="utf-8", errors="replace") as log:
        for raw in log:
            match = LINE.match(raw.rstrip("\n"))
            if match:
                when, card, way, _, data = match.groups()
                cards[card].append((stamp(when), way, data))
    per_step = collections.defaultdict(list)
    slow = []
    for card, events in cards.items():
        sends = [e for e in events if e[1] == "send"]
        first_unlock = next((e[0] for e in sends if kind(e[2]) == "U"), None)
        first_write = next((e[0] for e in sends if kind(e[2]) == "W"), None)
        last_copy = max((e[0] for e in sends if kind(e[2]) == "C"), default=None)
        handshakes = [i for i, e in enumerate(events) if e[1] == "send" and e[2] == "?\\r\\n"]
        recoveries = 0
        for n, index in enumerate(handshakes[1:], start=1):
            previous = events[index - 1] if index > 0 else None
            # The exchange that failed: the last datagram the tool sent before this handshake that
            # is not itself a handshake of the same recovery.
            k = index - 1
            while k >= 0 and (events[k][1] != "send" or events[k][2] in ("?\\r\\n", "Synchronized\\r\\n")):
                if events[k][1] == "send" and events[k][2] == "?\\r\\n" and k in handshakes:
                    break  # a handshake of this recovery that got no answer
                k -= 1
            if k < 0 or events[k][2] == "?\\r\\n":
                continue  # a further handshake of one recovery
            recoveries += 1
            failed = events[k]
            when = failed[0]
            phase = ("connect" if first_unlock is None or when < first_unlock else
                     "erase" if first_write is None or when < first_write else
                     "verify" if last_copy is not None and when > last_copy else "write")
            # Its end: the "OK" that answers the recovery's "Synchronized".
            end = next((e[0] for e in events[index:] if e[1] == "recv" and e[2].startswith("OK")), None)
            cost = (end - previous[0]) if end is not None and previous is not None else float("nan")
            per_step[(phase, kind(failed[2]))].append(cost)
        slow.append((events[-1][0] - events[0][0], card, recoveries))
    print("recoveries by phase and the command whose exchange failed (cost: its last datagram to the handshake's OK)")
    total = 0
    for (phase, step), costs in sorted(per_step.items()):
        total += len(costs)
        print(f"  {phase:7} {step:10} {len(costs):4}  mean {sum(costs) / len(costs):.2f} s  worst {max(costs):.2f} s")
    print(f"  all {total}")
    phases = collections.defaultdict(list)
    for (phase, _), costs in per_step.items():
        phases[phase].extend(costs)
    print("by phase: " + ", ".join(f"{phase} {len(costs)} ({sum(costs):.1f} s)"
                                   for phase, costs in sorted(phases.items())))
    slow.sort(reverse=True)
    print("slowest cards (first to last datagram, recoveries)")
    for seconds, card, recoveries in slow[:5]:
        print(f"  {card:16} {seconds:6.1f} s  {recoveries}")


if __name__ == "__main__":
    main(sys.argv[1])
