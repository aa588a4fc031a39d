#!/usr/bin/env python3
"""`torvactl report` and `torvactl verify` over a generated audit log of a million chained records
(station_log.py, the same every run, written to a temporary folder and removed after): wall time, CPU seconds
and peak resident memory of each report output, of verify, and of verify --against with the log as its own
central log (every record looked up and found), the release build. Prints; never fails on a figure (verify's
target: under 3 s and 50 MiB).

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


def run(command):
    """(exit code, wall seconds, CPU seconds, peak resident MiB) of one run."""
    status, wall, cpu, peak_kib = run_measured(command, stdout=subprocess.DEVNULL)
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
        print("\ntorvactl report and verify over %d chained records (%.0f MiB, generated in %.0f s), release build"
              % (options.records, size, time.monotonic() - started))
        rows = []
        for name, command in (("report", []), ("report --json", ["--json"]), ("report --csv", ["--csv"]),
                              ("report --html", ["--html", os.path.join(folder, "report.html")]),
                              ("verify", None), ("verify --against", ["--against", log])):
            arguments = ["report", log] + command if name.startswith("report") else ["verify", log] + (command or [])
            code, wall, cpu, rss = run([options.torvactl] + arguments)
            if code != 0:
                print("report_bench: torvactl %s ended with %d" % (name, code))
                return 1
            rows.append((name, "%.2f" % wall, "%.2f" % cpu, "%.0f" % rss, "%.1f" % (size / wall)))
        header = ("command", "wall s", "CPU s", "peak RSS MiB", "MiB/s")
        widths = [max(len(str(x)) for x in column) for column in zip(header, *rows)]
        for row in [header] + rows:
            print("  " + "  ".join(str(x).rjust(w) for x, w in zip(row, widths)))
        return 0
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
