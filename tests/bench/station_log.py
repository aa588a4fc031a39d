#!/usr/bin/env python3
"""Writes a station audit log of made-up units, the same for the same arguments, for `torvactl report`'s
figures and pictures and `torvactl verify`'s: two boxes taking turns, mostly passes, some fails that pass on a
second go, errors with the station's reasons, a few interrupted units, each record's cycle time in `secs`, the
run's recipe, station, order, lot and operator, and the chain (`seq`, `prev`) as the station writes it.

    station_log.py OUT.jsonl [--records 1000000] [--seed 1] [--start 2026-12-12T06:00:00Z]
"""

import argparse
import datetime
import hashlib
import json
import random

SETTINGS = ("speed_nc", "speed_n", "speed_p", "direction", "reversing")
GOLDEN = {"speed_nc": 1600, "speed_n": 1700, "speed_p": 1800, "direction": "ccw", "reversing": "timed-n"}
REASONS = ("the controller did not answer within 5 s", "replies stayed garbled after 3 read-backs",
           "the unit stopped answering during the read-back")
DEVICES = ("/dev/ttyUSB0", "/dev/ttyUSB1")
RECIPE = hashlib.sha256(json.dumps(GOLDEN).encode()).hexdigest()
# A work order every this many records.
ORDER_RECORDS = 500


def settings(rng, off=()):
    held = dict(GOLDEN)
    for key in off:
        held[key] = rng.choice((1500, 2000, 2400)) if key.startswith("speed") else \
            {"direction": "cw", "reversing": "cont-n"}[key]
    return held


def record(rng, when, device, idnum, result):
    before = settings(rng, rng.sample(SETTINGS, rng.randint(1, 5)))
    entry = {"time": when.strftime("%Y-%m-%dT%H:%M:%SZ"), "device": device, "idnum": idnum, "code": "R2.17",
             "before": before, "after": settings(rng), "result": result, "differs": [], "why": None,
             "secs": round(rng.gauss(21.0, 2.5), 2)}
    if result == "fail":
        entry["differs"] = rng.sample(SETTINGS[:3], 1) if rng.random() < 0.8 else [rng.choice(SETTINGS[3:])]
        entry["after"] = settings(rng, entry["differs"])
    elif result == "error":
        entry["why"] = rng.choice(REASONS)
        entry["after"] = None
        entry["secs"] = round(rng.uniform(4.0, 9.0), 2)
    elif result == "interrupted":
        entry["why"] = "interrupted: sent speed_nc"
        entry["after"] = None
    return entry


def chained_lines(records, seed, start, station="bay 4"):
    """The log's lines, as bytes with their line feeds, one station's chain."""
    rng = random.Random(seed)
    clocks = [start, start + datetime.timedelta(seconds=9)]
    retry = [None, None]
    written = 0
    serial = 100000
    prev = None
    while written < records:
        box = written % 2
        clocks[box] += datetime.timedelta(seconds=rng.randint(18, 30))
        if retry[box]:
            idnum, retry[box] = retry[box], None
            result = "pass" if rng.random() < 0.85 else "fail"
        else:
            serial += 1
            idnum = "TV-%d" % serial
            roll = rng.random()
            result = "pass" if roll < 0.93 else "fail" if roll < 0.97 else "error" if roll < 0.995 else "interrupted"
            if result in ("fail", "error") and rng.random() < 0.7:
                retry[box] = idnum
        entry = record(rng, clocks[box], DEVICES[box], idnum, result)
        entry.update({"recipe": RECIPE, "golden": GOLDEN, "station": station,
                      "order": "WO-%d" % (written // ORDER_RECORDS + 1), "lot": "L-%d" % (written // 2000 + 1),
                      "operator": "badge %d" % (311 + written // 4000 % 3), "tool": "torvactl 1.0.0"})
        line = (json.dumps(dict({"seq": written + 1, "prev": prev}, **entry)) + "\n").encode()
        yield line
        prev = hashlib.sha256(line).hexdigest()
        written += 1


def generate(out, records, seed, start):
    """Writes the records to out, a file open for binary writing."""
    for line in chained_lines(records, seed, start):
        out.write(line)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out")
    parser.add_argument("--records", type=int, default=1000000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--start", default="2026-12-12T06:00:00Z")
    options = parser.parse_args()
    start = datetime.datetime.strptime(options.start, "%Y-%m-%dT%H:%M:%SZ")
    with open(options.out, "wb") as out:
        generate(out, options.records, options.seed, start)


if __name__ == "__main__":
    main()
