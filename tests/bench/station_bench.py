#!/usr/bin/env python3
"""Sixteen and thirty-two boxes at one station: `torvactl station` (the release build) serving one paced
simulator, then sixteen at once, then thirty-two, then thirty-two again with its /metrics scraped 50 times a
second (--listen), with this script as the operator swapping units. Prints units per hour for each, each line's
worst poll-tick lateness and its "Send to motor" pauses against the window's schedule (at the simulator and as
the station wrote them), and the station's CPU time and peak resident memory. Never fails on a figure; exit 1
only when the rig breaks.

    station_bench.py [--units 4] [--boxes 16 32] [--unplug 2.5] [--scrapes-per-sec 50] [--torvactl PATH]
                     [--sim PATH]
"""

import argparse
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

from bench_rig import add_rig_options, all_built, cpu_secs  # noqa: E402
from peak_memory import vm_hwm_kib  # noqa: E402
import harness  # noqa: E402
from rig_process import take_line_priority  # noqa: E402
from bench import SEND_PAUSES, print_table, written_at  # noqa: E402
from torva_facts import STOP  # noqa: E402

GOLDEN = {"speed_nc": 1600, "speed_n": 1700, "speed_p": 1800, "direction": "ccw", "reversing": "timed-n"}
GOLDEN_BATCH = ["*ncon1600", "*ntrl1700", "*phse1800", "*fdir0000", "*rvmd0078"]
# The window's batch: "*stop", 350 ms, then 500 ms after each setting.
BATCH_SCHEDULE = [SEND_PAUSES[1]] + [SEND_PAUSES[2]] * (len(GOLDEN_BATCH) - 1)
BATCH_NAMES = ["*stop->C-NC", "C-NC->C-N", "C-N->C-P", "C-P->dir", "dir->mode"]
PAUSE_TARGET_MS = 5
# Of N times one box's units per hour.
SCALING_TARGET = 0.97
CPU_TARGET_PERCENT = 5
PEAK_TARGET_MIB = 16
# One box alone, as before the station served many.
ONE_BOX_PEAK_TARGET_MIB = 8
# The operator's moments: box i's first unit answers i * START_STAGGER s after box 0's, and each box's
# next unit goes in REACTION s after its record is seen.
START_STAGGER = 0.25
REACTION = 0.5
POLL = 0.05
SECS_PER_UNIT_LIMIT = 60
STOP_GRACE = 10
SCRAPE_HOST = "127.0.0.1"


class Box:
    """One programming box: its simulator, the units it has had, and what the operator saw of it."""

    def __init__(self, index, folder, sim_exe):
        self.index = index
        self.name = "box %d" % (index + 1)
        self.sim = harness.Simulator(sim_exe, folder, os.path.join(folder, "port-%d" % (index + 1)),
                                     ["--id", self.unit_id(1)])
        self.records = []  # (monotonic time the record was seen, record)
        self.swap_at = None

    def unit_id(self, number):
        # Every box's IDNum as long as the others': each character is 33 ms more of every read-back.
        return "TV-%02d-%d" % (self.index + 1, number)

    def next_unit(self, unplug_secs):
        """Takes the unit off the line long enough to be seen leaving and puts the next one on, holding
        another C-NC than the golden file so its before differs."""
        number = len(self.records) + 1
        self.sim.control("unplug %g" % unplug_secs)
        self.sim.control("set id " + self.unit_id(number))
        self.sim.control("set speed-nc %d" % (1000 + 10 * number + self.index))


def read_records(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.endswith("\n")]


class Scraper:
    """Prometheus at a station: GET /metrics `per_sec` times a second, on one kept connection, until stopped."""

    def __init__(self, port, per_sec):
        self.port = port
        self.interval = 1.0 / per_sec
        self.latencies = []
        self.failures = 0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        connection = http.client.HTTPConnection(SCRAPE_HOST, self.port, timeout=5)
        next_at = time.monotonic()
        while not self.stopping.is_set():
            started = time.monotonic()
            try:
                connection.request("GET", "/metrics")
                response = connection.getresponse()
                response.read()
                if response.status == 200:
                    self.latencies.append(time.monotonic() - started)
                else:
                    self.failures += 1
            except (http.client.HTTPException, OSError):
                self.failures += 1
                connection.close()
            next_at += self.interval
            self.stopping.wait(max(0.0, next_at - time.monotonic()))
        connection.close()

    def summary(self):
        done = sorted(self.latencies)
        if not done:
            return "no scrape answered (%d failed)" % self.failures
        return "%d scrapes answered, %d failed; latency median %.1f ms, worst %.1f ms" % (
            len(done), self.failures, done[len(done) // 2] * 1000, done[-1] * 1000)


def free_port():
    with socket.socket() as probe:
        probe.bind((SCRAPE_HOST, 0))
        return probe.getsockname()[1]


def wait_for_server(port, pid, secs=10):
    deadline = time.monotonic() + secs
    while time.monotonic() < deadline and not has_ended(pid):
        try:
            with socket.create_connection((SCRAPE_HOST, port), timeout=1):
                return True
        except OSError:
            time.sleep(POLL)
    return False


def run_station(options, folder, count, scrapes_per_sec=0, extra=()):
    """Runs the station over `count` boxes until each has had options.units units, its /metrics scraped
    scrapes_per_sec times a second when not 0, with extra options on its command line (--publish); returns
    what it saw."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    golden = os.path.join(folder, "golden.json")
    with open(golden, "w") as f:
        json.dump(GOLDEN, f)
    audit = os.path.join(folder, "audit.jsonl")
    trace = os.path.join(folder, "trace.jsonl")
    locks = os.path.join(folder, "locks")
    os.makedirs(locks)
    boxes = [Box(i, os.path.join(folder, "box-%d" % (i + 1)), options.sim) for i in range(count)]
    for box in boxes:
        box.sim.start()
        if box.index:
            box.sim.control("unplug %g" % (box.index * START_STAGGER))
    command = [options.torvactl, "station", "--from", golden, "--log", audit, "--trace", trace] + list(extra)
    for box in boxes:
        command += ["--device", box.sim.link]
    scraper = None
    if scrapes_per_sec:
        scraper = Scraper(free_port(), scrapes_per_sec)
        command += ["--listen", "%s:%d" % (SCRAPE_HOST, scraper.port)]
    out = open(os.path.join(folder, "station-out.txt"), "wb")
    err = open(os.path.join(folder, "station-err.txt"), "wb")
    load_before = os.getloadavg()
    started = time.monotonic()
    station = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                               env=dict(os.environ, TORVA_LOCK_DIR=locks))
    # A line's priority, however this script was started.
    take_line_priority(station.pid)
    try:
        if scraper:
            if not wait_for_server(scraper.port, station.pid):
                raise harness.HarnessError("the station's status server did not answer")
            scraper.thread.start()
        finished = operate(options, boxes, audit, station.pid, started)
        if scraper:
            scraper.stopping.set()
            scraper.thread.join(10)
        peak_kib = vm_hwm_kib(station.pid)
        if not has_ended(station.pid):
            station.send_signal(signal.SIGINT)
        if not wait_for_end(station.pid, STOP_GRACE):
            print("  warning: the station did not end within %d s of SIGINT; killed" % STOP_GRACE)
            station.kill()
        _, status, usage = os.wait4(station.pid, 0)
        station.returncode = os.waitstatus_to_exitcode(status)
        ended = time.monotonic()
        rig_cpu = sum(cpu_secs(box.sim.popen.pid) for box in boxes)
    finally:
        if station.returncode is None:
            station.kill()
            station.wait()
        out.close()
        err.close()
        for box in boxes:
            box.sim.stop()
    with open(os.path.join(folder, "station-out.txt"), errors="replace") as f:
        summary = f.read().strip().splitlines()[-1:] or [""]
    return {"boxes": boxes, "records": read_records(audit), "trace": trace, "finished": finished,
            "exit": station.returncode, "summary": summary[0], "wall": ended - started,
            "cpu": usage.ru_utime + usage.ru_stime, "peak_kib": peak_kib,
            "scrapes": scraper.summary() if scraper else None, "rig_cpu": rig_cpu,
            "load": (load_before[0], os.getloadavg()[0])}


def has_ended(pid):
    """Whether the child has ended, leaving it to be reaped (with its resource use) by os.wait4."""
    return os.waitid(os.P_PID, pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None


def wait_for_end(pid, secs):
    deadline = time.monotonic() + secs
    while not has_ended(pid):
        if time.monotonic() > deadline:
            return False
        time.sleep(POLL)
    return True


def operate(options, boxes, audit, station_pid, started):
    """Plays the operator until every box has had its units; False if the station stopped or stalled."""
    by_device = {box.sim.link: box for box in boxes}
    deadline = started + 30 + SECS_PER_UNIT_LIMIT * options.units
    seen = 0
    while any(len(box.records) < options.units for box in boxes):
        now = time.monotonic()
        if has_ended(station_pid) or now > deadline:
            return False
        records = read_records(audit)
        for record in records[seen:]:
            box = by_device.get(record.get("device"))
            if box is None:
                raise harness.HarnessError("a record of an unknown box: %r" % record)
            box.records.append((now, record))
            if len(box.records) < options.units:
                box.swap_at = now + REACTION
        seen = len(records)
        for box in boxes:
            if box.swap_at is not None and now >= box.swap_at:
                box.swap_at = None
                box.next_unit(options.unplug)
        time.sleep(POLL)
    return True


# ---------------------------------------------------------------- figures


def units_per_hour(boxes):
    """Records over the time from the first unit answering (seen less its secs) to the last record seen."""
    seen = [(t, record) for box in boxes for t, record in box.records]
    if not seen:
        return None, 0.0
    first_answer = min(t - (record.get("secs") or 0.0) for t, record in seen)
    last_record = max(t for t, _ in seen)
    wall = last_record - first_answer
    return (len(seen) * 3600 / wall if wall > 0 else None), wall


def boxes_own_units_per_hour(boxes):
    """Each box's records over its own time, from its first unit answering to its last record, summed: what
    the station does once every box is going. The boxes start a quarter of a second apart, so the run's own
    rate counts the last box's late start against every box (7.75 s of a minute's run at thirty-two)."""
    total = 0.0
    for box in boxes:
        rate, _ = units_per_hour([box])
        if rate is None:
            return None
        total += rate
    return total


def worst_tick_lateness(trace, boxes):
    """{box: worst late ms} from the trace's closing "ticks" events; a lone box's carry no device."""
    worst = {}
    if not os.path.exists(trace):
        return worst
    with open(trace, errors="replace") as f:
        for line in f:
            if '"ticks"' not in line:
                continue
            event = json.loads(line)
            device = event.get("device", boxes[0].sim.link)
            worst[device] = max(worst.get(device, 0.0), event["worst_late_ms"])
    return worst


def traced_writes(trace, boxes):
    """{box: [(t, command)]} of the trace's writes, each timed as the write returned; a lone box's carry no
    device."""
    writes = {}
    if not os.path.exists(trace):
        return writes
    with open(trace, errors="replace") as f:
        for line in f:
            if '"write"' not in line:
                continue
            try:
                event = json.loads(line)
            except ValueError:
                continue  # a line cut short by the SIGINT
            device = event.get("device", boxes[0].sim.link)
            writes.setdefault(device, []).append((event["t"], event.get("bytes", "")))
    return writes


def find_batches(box, commands):
    """The pauses between the commands of each batch in [(t, command)]: the "*stop" just before the first
    setting, then the settings."""
    batches = []
    for i, (_, command) in enumerate(commands):
        if command != GOLDEN_BATCH[0] or i == 0:
            continue
        batch = commands[i - 1:i + len(GOLDEN_BATCH)]
        if [c for _, c in batch] != [STOP] + GOLDEN_BATCH:
            print("  warning: %s: an unexpected batch %s" % (box.name, [c for _, c in batch]))
            continue
        batches.append(harness.gaps([t for t, _ in batch]))
    return batches


def batch_gaps(box):
    """The batches' pauses as the simulator took them: each command's last byte less its time on the line."""
    return find_batches(box, [(written_at(t, c), c) for t, c in box.sim.commands()])


def deviations(batches):
    """Every pause's deviation from the schedule (ms, signed), with the pause's name."""
    return [((gap - nominal) * 1000, name) for gaps in batches
            for name, gap, nominal in zip(BATCH_NAMES, gaps, BATCH_SCHEDULE)]


def worst_deviation_of(found):
    """Of [(deviation ms, pause)], the one farthest from zero."""
    return max(found, key=lambda d: abs(d[0]), default=(0.0, "-"))


def worst_deviation(batches):
    """The deviation from the schedule (ms, signed) farthest from zero, and which pause it was."""
    return worst_deviation_of(deviations(batches))


def check_records(run, units):
    """Prints whether every unit was recorded exactly once with its own box."""
    records = run["records"]
    expected = {(box.sim.link, box.unit_id(n)) for box in run["boxes"] for n in range(1, units + 1)}
    got = [(r.get("device"), r.get("idnum")) for r in records]
    missing = expected - set(got)
    repeated = sorted({x for x in got if got.count(x) > 1})
    strays = sorted(set(got) - expected)
    passed = sum(1 for r in records if r.get("result") == "pass")
    print("  records: %d of %d units, %d passed; station exit %s, \"%s\""
          % (len(records), len(expected), passed, run["exit"], run["summary"]))
    if not run["finished"]:
        print("  warning: the station stopped or stalled before every box had its units")
    if missing or repeated or strays:
        print("  warning: not every unit recorded exactly once with its box: missing %s, repeated %s, "
              "on another box %s" % (sorted(missing), repeated, strays))
    if passed != len(records):
        print("  warning: records not passed: %s"
              % [(r.get("device"), r.get("idnum"), r.get("result"), r.get("why")) for r in records
                 if r.get("result") != "pass"])


def signed(deviation):
    return "%+.1f" % deviation[0]


def print_pauses(run):
    """Per line: records, tick lateness and the batches' worst pause; then every pause of the run against the
    target, at the simulator (what a controller gets) and as the station wrote them (its trace: the
    difference is the way from the station's write to the simulator's read, a pty and a process on a busy
    machine)."""
    lateness = worst_tick_lateness(run["trace"], run["boxes"])
    written = traced_writes(run["trace"], run["boxes"])
    rows = []
    at_sim, as_written = [], []
    for box in run["boxes"]:
        batches = batch_gaps(box)
        own = find_batches(box, written.get(box.sim.link, []))
        at_sim += deviations(batches)
        as_written += deviations(own)
        late = lateness.get(box.sim.link)
        worst = worst_deviation(batches)
        rows.append([box.name, len(box.records), "-" if late is None else "%.1f" % late, len(batches),
                     signed(worst) if batches else "-", worst[1], signed(worst_deviation(own)) if own else "-",
                     "%.1f" % (sum(r["secs"] for _, r in box.records) / len(box.records)) if box.records else "-"])
    print_table("  per line: worst poll-tick lateness (ms) and the batch pauses' worst deviation (ms) from 350, "
                "500, 500, 500, 500 ms, at the simulator and as written",
                ["line", "records", "worst tick late", "batches", "at the simulator", "at", "as written",
                 "mean secs"], rows)
    for where, found in (("at the simulator", at_sim), ("as the station wrote them", as_written)):
        if not found:
            continue
        beyond = [d for d, _ in found if abs(d) > PAUSE_TARGET_MS]
        sizes = sorted(abs(d) for d, _ in found)
        print("  pauses %s: %d, %d beyond +-%d ms (target none); worst %s ms, 99th percentile %.1f ms, median "
              "%.1f ms" % (where, len(found), len(beyond), PAUSE_TARGET_MS, signed(worst_deviation_of(found)),
                           sizes[min(len(sizes) - 1, int(0.99 * len(sizes)))], sizes[len(sizes) // 2]))


def print_run(title, run, units, peak_target_mib=PEAK_TARGET_MIB):
    """Prints the run's figures; returns the boxes' own units per hour, summed."""
    print()
    print(title)
    check_records(run, units)
    if run["scrapes"]:
        print("  /metrics: %s" % run["scrapes"])
    print_pauses(run)
    rate, wall = units_per_hour(run["boxes"])
    own = boxes_own_units_per_hour(run["boxes"])
    print("  units/hour %s (%d records over %.1f s from the first unit answering to the last record); each "
          "box over its own time, summed: %s"
          % ("-" if rate is None else "%.1f" % rate, sum(len(b.records) for b in run["boxes"]), wall,
             "-" if own is None else "%.1f" % own))
    cpu_share = 100 * run["cpu"] / run["wall"]
    # Not ru_maxrss: a child forked from this Python process keeps the fork's size as its peak.
    peak = "-" if run["peak_kib"] is None else "%.1f" % (run["peak_kib"] / 1024)
    print("  station CPU %.2f s over %.1f s: %.2f %% of one core (target under %d %%); peak RSS %s MiB "
          "(target under %d MiB)" % (run["cpu"], run["wall"], cpu_share, CPU_TARGET_PERCENT, peak, peak_target_mib))
    print("  the machine: load average %.1f at the start, %.1f at the end; the simulators used %.1f %% of one core"
          % (run["load"][0], run["load"][1], 100 * run["rig_cpu"] / run["wall"]))
    return own


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--units", type=int, default=4, help="units per box")
    parser.add_argument("--boxes", type=int, nargs="+", default=[16, 32],
                        help="the stations' sizes after one box; the last is scraped too")
    parser.add_argument("--unplug", type=float, default=2.5, help="seconds a unit is off the line between two")
    parser.add_argument("--scrapes-per-sec", type=float, default=50, help="the last run's /metrics scrapes")
    add_rig_options(parser, "build/bench-station")
    options = parser.parse_args()
    if not all_built("station_bench", options.torvactl, options.sim):
        return 1
    print("\nBoxes at one station: torvactl station (release build) against paced simulators, units per box: %d"
          % options.units)
    rates = {}
    try:
        one = run_station(options, os.path.join(options.workdir, "one"), 1)
        rates[1] = print_run("One box:", one, options.units, ONE_BOX_PEAK_TARGET_MIB)
        for count in options.boxes:
            many = run_station(options, os.path.join(options.workdir, "boxes-%d" % count), count)
            rates[count] = print_run("%d boxes:" % count, many, options.units)
        largest = options.boxes[-1]
        scraped = run_station(options, os.path.join(options.workdir, "scraped"), largest, options.scrapes_per_sec)
        scraped_rate = print_run("%d boxes, /metrics scraped %g times a second:" % (largest, options.scrapes_per_sec),
                                 scraped, options.units)
    except (harness.HarnessError, OSError) as error:
        print("station_bench: %s" % error, file=sys.stderr)
        return 1
    print()
    for count in options.boxes:
        if rates[1] and rates[count]:
            print("  units/hour, each box over its own time: one box %.1f, %d boxes %.1f: %.2fx (target at least "
                  "%.2fx, %d %% of %d)" % (rates[1], count, rates[count], rates[count] / rates[1],
                                           SCALING_TARGET * count, SCALING_TARGET * 100, count))
    if rates[largest] and scraped_rate:
        print("  units/hour with /metrics scraped: %.1f against %.1f without: %+.2f %% (target within 2 %%)"
              % (scraped_rate, rates[largest], 100 * (scraped_rate - rates[largest]) / rates[largest]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
