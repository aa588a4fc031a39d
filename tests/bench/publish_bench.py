#!/usr/bin/env python3
"""The station publishing to a local mosquitto, and a collector: the time from a record synced to the station's
log to the collector's word that it holds it, the backlog after a broker outage cleared how long after the
broker's return, and eight boxes with and without --publish. Never fails on a figure; exit 1 only when the rig
breaks.

The collector's word is seen as LOG.collected naming the record's seq: an upper bound, since the station writes
and syncs that file after the word came, which the collector sent after writing and syncing the record.

    publish_bench.py [--records 50] [--outage 60] [--units 4] [--boxes 8] [--torvactl PATH] [--sim PATH]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

from bench_rig import REPO_ROOT, add_rig_options, all_built  # noqa: E402
import harness  # noqa: E402
import station_bench  # noqa: E402

sys.path.insert(0, os.path.join(REPO_ROOT, "tests", "broker"))
import broker_fixture  # noqa: E402
from broker_fixture import Broker, ChainedLog  # noqa: E402

PREFIX = "bench/plant"
POLL = 0.001
# One record every this many seconds during the outage: eight boxes at about 25 s a unit.
OUTAGE_RECORD_EVERY = 3.0


def published(audit):
    return broker_fixture.collected(audit)


def append_synced(chain):
    """Appends one record and syncs it, as the station does; returns when it was on the disk."""
    chain.append()
    with open(chain.path, "a") as f:
        os.fsync(f.fileno())
    return time.monotonic()


def wait_published(audit, seq, timeout):
    deadline = time.monotonic() + timeout
    while published(audit) < seq:
        if time.monotonic() > deadline:
            raise harness.HarnessError("seq %d not collected within %g s" % (seq, timeout))
        time.sleep(POLL)
    return time.monotonic()


def start_station(options, folder, broker, audit):
    sim = harness.Simulator(options.sim, os.path.join(folder, "sim"), os.path.join(folder, "box"), ["--silent"])
    sim.start()
    golden = os.path.join(folder, "golden.json")
    with open(golden, "w") as f:
        f.write('{"speed_nc": 1600, "speed_n": 1700, "speed_p": 1800, "direction": "ccw", "reversing": "timed-n"}')
    err = open(os.path.join(folder, "station-err.txt"), "wb")
    station = subprocess.Popen([options.torvactl, "station", "--from", golden, "--log", audit, "--device", sim.link,
                                "--publish", "%s/%s" % (broker.url_base, PREFIX)],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
    return sim, station, err


def said(folder, text):
    with open(os.path.join(folder, "station-err.txt"), errors="replace") as f:
        return text in f.read()


def start_collector(options, folder, broker):
    err = open(os.path.join(folder, "collect-err.txt"), "wb")
    collector = subprocess.Popen([options.torvactl, "collect", "%s/%s" % (broker.url_base, PREFIX), "--log",
                                  os.path.join(folder, "central.jsonl"), "--id", "bench-central"],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
    return collector, err


def latency_and_outage(options, folder):
    broker = Broker(os.path.join(folder, "broker")).start()
    audit = os.path.join(folder, "audit.jsonl")
    chain = ChainedLog(audit)
    collector, collector_err = start_collector(options, folder, broker)
    sim, station, err = start_station(options, folder, broker, audit)
    try:
        time.sleep(2)
        latencies = []
        for _ in range(options.records):
            synced = append_synced(chain)
            latencies.append(wait_published(audit, chain.seq, 10) - synced)
            time.sleep(0.2)
        latencies.sort()
        print("  synced to the collector's word over %d records: median %.1f ms, p90 %.1f ms, worst %.1f ms (target "
              "median under 50 ms)" % (len(latencies), 1000 * statistics.median(latencies),
                               1000 * latencies[int(0.9 * (len(latencies) - 1))], 1000 * latencies[-1]))

        broker.kill()
        down = time.monotonic()
        while time.monotonic() - down < options.outage:
            append_synced(chain)
            time.sleep(min(OUTAGE_RECORD_EVERY, max(0.0, options.outage - (time.monotonic() - down))))
        waiting = chain.seq - published(audit)
        broker.start()
        back = time.monotonic()
        while not said(folder, "the broker 127.0.0.1:%d is back" % broker.port):
            if time.monotonic() - back > 60:
                raise harness.HarnessError("the station did not come back within 60 s")
            time.sleep(POLL * 10)
        reconnected = time.monotonic()
        cleared = wait_published(audit, chain.seq, 60)
        print("  a %.0f s outage: %d records waiting; the station reconnected %.1f s after the broker's return "
              "(its retry, 1 s doubling to 30 s) and the collector held them all %.2f s later: %.1f s after the "
              "return (target within 10 s)" % (options.outage, waiting, reconnected - back, cleared - reconnected,
                                                 cleared - back))
    finally:
        for process in (station, collector):
            if process.poll() is None:
                process.terminate()
                process.wait(timeout=20)
        err.close()
        collector_err.close()
        sim.stop()
        broker.stop()


def boxes_with_and_without(options, folder):
    broker = Broker(os.path.join(folder, "broker-boxes")).start()
    try:
        runs = {}
        for name, extra in (("without --publish", ()), ("with --publish", ("--publish", "%s/%s" % (broker.url_base, PREFIX)))):
            run = station_bench.run_station(options, os.path.join(folder, name.replace(" ", "-")), options.boxes,
                                            extra=extra)
            runs[name] = station_bench.print_run("%d boxes %s:" % (options.boxes, name), run, options.units)
        if all(runs.values()):
            without, publishing = runs["without --publish"], runs["with --publish"]
            print("\n  units/hour with --publish %.1f against %.1f without: %+.1f %% (target within 2 %%)"
                  % (publishing, without, 100 * (publishing - without) / without))
    finally:
        broker.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--records", type=int, default=50, help="records timed from sync to PUBACK")
    parser.add_argument("--outage", type=float, default=60, help="seconds the broker is down")
    parser.add_argument("--units", type=int, default=4, help="units per box in the boxes' runs")
    parser.add_argument("--boxes", type=int, default=8)
    parser.add_argument("--unplug", type=float, default=2.5, help="seconds a unit is off the line between two")
    parser.add_argument("--no-boxes", action="store_true", help="skip the boxes' runs")
    add_rig_options(parser, "build/bench-publish")
    options = parser.parse_args()
    if not all_built("publish_bench", options.torvactl, options.sim):
        return 1
    if not shutil.which("mosquitto"):
        print("publish_bench: mosquitto is not installed", file=sys.stderr)
        return 1
    shutil.rmtree(options.workdir, ignore_errors=True)
    os.makedirs(options.workdir)
    print("\nPublishing to a local mosquitto (torvactl release build, broker on 127.0.0.1)")
    try:
        latency_and_outage(options, options.workdir)
        if not options.no_boxes:
            boxes_with_and_without(options, options.workdir)
    except (harness.HarnessError, OSError) as error:
        print("publish_bench: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
