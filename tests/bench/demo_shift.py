#!/usr/bin/env python3
"""A short shift of a two-box station against two simulators, played as an operator would: units swapped on
each box, one unit that ignores a setting (it fails, is mended and passes when put back), one box pulled out
in the middle of a unit (an error, then the unit is served again). Leaves the audit log, the report and the
report's page (and a screenshot of it with --screenshot) in the output folder.

    python3 tests/bench/demo_shift.py OUT_DIR [--torvactl PATH] [--sim PATH] [--screenshot PNG]
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import wine_rig  # noqa: E402

GOLDEN = {"speed_nc": 1600, "speed_n": 1700, "speed_p": 1800, "direction": "ccw", "reversing": "timed-n"}


class Box:
    def __init__(self, sim_exe, out, name, first_id):
        self.sim = wine_rig.Simulator(sim_exe, os.path.join(out, "sim-" + name), os.path.join(out, name)).start()
        self.sim.control("set id " + first_id)

    def next_unit(self, idnum, *controls):
        self.sim.control("unplug 3")
        self.sim.control("set id " + idnum)
        for control in controls:
            self.sim.control(control)


def records(log, device=None):
    if not os.path.exists(log):
        return []
    with open(log) as f:
        found = [json.loads(line) for line in f if line.endswith("\n")]
    return [r for r in found if device is None or r["device"] == device]


def wait_records(log, box, count):
    wine_rig.wait_until(lambda: len(records(log, box.sim.link)) >= count, 120, what="%d records" % count)


def play(log, a, b):
    wait_records(log, a, 1)
    wait_records(log, b, 1)
    a.next_unit("TV-5002", "set speed-nc 2000", "set direction 1")
    b.next_unit("TV-7002", "set mode 93")
    b.sim.wait_commands(lambda cs: sum(1 for _, c in cs if c == "*ntrl1700") >= 2, 60, what="TV-7002's write")
    b.sim.control("vanish 2")
    wait_records(log, a, 2)
    a.next_unit("TV-6003", "set speed-n 2500", "ignore speed-n")
    wait_records(log, b, 3)
    wait_records(log, a, 3)
    a.next_unit("TV-6003", "clear")
    b.next_unit("TV-7003", "set speed-p 900")
    wait_records(log, a, 4)
    wait_records(log, b, 4)
    time.sleep(2)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--torvactl", default=os.path.join(ROOT, "build", "host", "cli", "torvactl"))
    parser.add_argument("--sim", default=os.path.join(ROOT, "build", "host", "tools", "torva_sim"))
    parser.add_argument("--screenshot")
    options = parser.parse_args()
    os.makedirs(options.out, exist_ok=True)
    log = os.path.join(options.out, "audit.jsonl")
    if os.path.exists(log):
        os.unlink(log)
    golden = os.path.join(options.out, "golden.json")
    with open(golden, "w") as f:
        json.dump(GOLDEN, f)
    a = Box(options.sim, options.out, "box-a", "TV-4410")
    b = Box(options.sim, options.out, "box-b", "TV-7001")
    station = subprocess.Popen([options.torvactl, "station", "--from", golden, "--log", log,
                                "--device", a.sim.link, "--device", b.sim.link], stdin=subprocess.DEVNULL)
    try:
        play(log, a, b)
    finally:
        station.send_signal(signal.SIGINT)
        station.wait(timeout=60)
        a.sim.stop()
        b.sim.stop()
    report = subprocess.run([options.torvactl, "report", log], capture_output=True, text=True, check=True)
    print("$ torvactl report audit.jsonl")
    print(report.stdout, end="")
    page = os.path.join(options.out, "report.html")
    subprocess.run([options.torvactl, "report", log, "--html", page], check=True)
    if options.screenshot:
        browser = shutil.which("chromium") or shutil.which("chromium-browser")
        subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                        "--user-data-dir=" + os.path.join(options.out, "profile"),
                        "--screenshot=" + os.path.abspath(options.screenshot), "--window-size=1000,1500",
                        "file://" + os.path.abspath(page)], capture_output=True, check=True, timeout=120)


if __name__ == "__main__":
    main()
