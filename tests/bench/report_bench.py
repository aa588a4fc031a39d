#!/usr/bin/env python3
"""`torvactl report` and `torvactl verify` over a generated audit log of a million chained records
(station_log.py, the same every run, written to a temporary folder and removed after): wall time, CPU seconds
and peak resident memory of each report output, of verify, and of verify --against with the log as its own
central log (every record looked up and found), the release build; and a station's start on that log, which reads
it whole into its index of units and orders (its one box is not there, so it ends right after, with exit 3),
beside its start on an empty log. Prints; never fails on a figure (verify's target: under 3 s and 50 MiB).

    report_bench.py [--torvactl build/package/cli/torvactl] [--records 1000000]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import station_log
from peak_memory import run_measured

# torvactl station's exit when its one box cannot be opened.
NO_BOX = 3


def run(command):
    """(exit code, wall seconds, CPU seconds, peak resident MiB) of one run."""
    status, wall, cpu, peak_kib = run_measured(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return status, wall, cpu, peak_kib / 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--torvactl", default="build/package/cli/torvactl")
    parser.add_argument("--records", type=int, default=1000000)
    options = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="torva-report-bench-")
    try:
        log = os.path.join(folder, "audit.jsonl")
        started = time.monotonic()
        with open(log, "wb") as out:
            station_log.generate(out, options.records, 1, station_log.datetime.datetime(2026, 12, 12, 6))
        size = os.path.getsize(log) / (1024 * 1024)
        print("\ntorvactl report, verify and a station's start over %d chained records (%.0f MiB, generated in %.0f "
              "s), release build" % (options.records, size, time.monotonic() - started))
        golden = os.path.join(folder, "golden.json")
        with open(golden, "w") as f:
            station_log.json.dump(station_log.GOLDEN, f)
        empty = os.path.join(folder, "empty.jsonl")
        station = ["station", "--from", golden, "--device", os.path.join(folder, "no-box"), "--log"]
        # (what, torvactl's arguments, its exit, the log it reads)
        runs = [("report", ["report", log], 0, log), ("report --json", ["report", log, "--json"], 0, log),
                ("report --csv", ["report", log, "--csv"], 0, log),
                ("report --html", ["report", log, "--html", os.path.join(folder, "report.html")], 0, log),
                ("verify", ["verify", log], 0, log), ("verify --against", ["verify", log, "--against", log], 0, log),
                ("station start", station + [log], NO_BOX, log),
                ("station start, empty log", station + [empty], NO_BOX, empty)]
        rows = []
        for name, arguments, wanted, read in runs:
            code, wall, cpu, rss = run([options.torvactl] + arguments)
            if code != wanted:
                print("report_bench: torvactl %s ended with %d" % (name, code))
                return 1
            rate = "%.1f" % (size / wall) if read == log else "-"
            rows.append((name, "%.2f" % wall, "%.2f" % cpu, "%.0f" % rss, rate))
        header = ("command", "wall s", "CPU s", "peak RSS MiB", "MiB/s")
        widths = [max(len(str(x)) for x in column) for column in zip(header, *rows)]
        for row in [header] + rows:
            print("  " + "  ".join(str(x).rjust(w) for x, w in zip(row, widths)))
        return 0
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
