"""What torvactl's tests against the simulator share: the paths of the programs under test, a simulator of
its own for each test, a station run on it, the readings the simulator starts with, and main(), which takes
--torvactl and --sim before handing the rest to unittest (or, given --list [classes], lists the tests).
"""

import argparse
import hashlib
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import wine_rig  # noqa: E402
from rig_process import take_line_priority  # noqa: E402,F401

# Set by main(); read as torvactl_fixture.TORVACTL, never imported by name.
TORVACTL = None
SIM = None

READ_BACK = ["*dir?", "*rmd?", "*info", "*vers", "*spb?", "*spn?", "*spp?"]
DEFAULT_READING = {"idnum": "TV-4410", "code": "R2.17", "speed_nc": 1500, "speed_n": 1200, "speed_p": 900,
                   "direction": "cw", "reversing": "disabled"}
# Exit statuses a script tests.
DONE, MISMATCH, USAGE, FAILED, INTERRUPTED = 0, 1, 2, 3, 130
# A simulated line for the tests of what is decided, not of the line's timing: no 300 baud pacing, each reply
# whole 200 ms after its command, about when the command would have crossed the line and the controller
# answered. Never sooner: torvactl purges its input once a command is written, and a reply that reached a
# loaded machine's torvactl before that purge would be lost, as it never is on a real line.
FAST_LINE = ("--fast", "--answer-delay", "200")


def free_port(host="127.0.0.1"):
    """A TCP port nothing listens on now, for a server a test starts."""
    with socket.socket() as probe:
        probe.bind((host, 0))
        return probe.getsockname()[1]


def audit_records(path):
    """The audit log's whole lines, parsed; none while the log is not there yet."""
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.endswith("\n")]


def log_head(path):
    """The SHA-256 of the log's last whole record line of a chain, its line feed included; None when there is
    none."""
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        lines = f.read().splitlines(keepends=True)
    for line in reversed(lines):
        if not line.endswith(b"\n"):
            continue
        try:
            record = json.loads(line)
        except ValueError:
            continue
        return hashlib.sha256(line).hexdigest() if isinstance(record, dict) and "seq" in record else None
    return None


def served_lines(err):
    """A station's stderr split after what it says first of what it serves (the log, each box, the status, the
    broker): those lines, and the rest."""
    lines = err.splitlines()
    for i, line in enumerate(lines):
        if line.startswith("torvactl: broker: "):
            return lines[:i + 1], lines[i + 1:]
    raise AssertionError("the station did not say what it serves:\n%s" % err)


def summary_lines(out, log):
    """A station's stdout without its last line, which must give the log's head as it stands in the file."""
    lines = out.splitlines()
    head = log_head(log)
    wanted = "station: log head %s" % head if head else "station: log head none (no record in its chain yet)"
    if not lines or lines[-1] != wanted:
        raise AssertionError("the summary does not end with %r:\n%s" % (wanted, out))
    return lines[:-1]


class SimTestCase(unittest.TestCase):
    sim_args = ()

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="torvactl-test-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.sim = wine_rig.Simulator(SIM, self.dir, os.path.join(self.dir, "port"), self.sim_args).start()
        self.addCleanup(self.sim.stop)

    def torvactl(self, *args, timeout=60, device=True):
        command = [TORVACTL] + list(args) + (["--device", self.sim.link] if device else [])
        return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout)

    def start_torvactl(self, *args):
        command = [TORVACTL] + list(args) + ["--device", self.sim.link]
        return subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)

    def commands(self):
        return [c for _, c in self.sim.commands()]

    def settings_sent(self):
        return [c for c in self.commands() if len(c) == 9]

    def assert_nothing_garbled_sent(self):
        """Everything that reached the controller was a whole command of its set."""
        bad = [e for e in self.sim.events() if e.get("event") in ("rejected", "unknown", "junk")]
        self.assertEqual(bad, [])

    def read_json(self, *extra):
        result = self.torvactl("read", "--json", *extra)
        self.assertEqual(result.returncode, DONE, result.stderr)
        return json.loads(result.stdout)

    def when_command(self, command, then, count=1):
        """Runs then() in the background once the controller has received command count times."""
        def watch():
            try:
                self.sim.wait_commands(lambda cs: sum(1 for _, c in cs if c == command) >= count, 30)
                then()
            except wine_rig.HarnessError:
                pass
        thread = threading.Thread(target=watch, daemon=True)
        thread.start()
        return thread


GOLDEN = {"speed_nc": 1600, "speed_n": 1700, "speed_p": 1800, "direction": "ccw", "reversing": "timed-n"}
GOLDEN_BATCH = ["*ncon1600", "*ntrl1700", "*phse1800", "*fdir0000", "*rvmd0078"]
DEFAULT_SETTINGS = {k: v for k, v in DEFAULT_READING.items() if k not in ("idnum", "code")}
# Long enough for the station to hear the unit leave (about two seconds of unanswered "*stop"s).
UNPLUG_SECS = 5
# The window's batch: "*stop", 350 ms, then 500 ms after each setting; the paced simulator logs a command at
# its last byte, a thirtieth of a second per byte after it was written. A pause is held to the schedule within
# PAUSE_TOLERANCE.
BATCH_SCHEDULE = [0.35, 0.5, 0.5, 0.5, 0.5]
BYTE_SECS = 1 / 30
PAUSE_TOLERANCE = 0.015


def batch_pause_deviations(sim):
    """Each batch's pauses less the window's schedule, from the paced simulator's log."""
    commands = sim.commands()
    deviations = []
    for i, (_, command) in enumerate(commands):
        batch = commands[i - 1:i + len(GOLDEN_BATCH)]
        if command == GOLDEN_BATCH[0] and [c for _, c in batch] == ["*stop"] + GOLDEN_BATCH:
            written = [t - len(c) * BYTE_SECS for t, c in batch]
            deviations.append([b - a - nominal for a, b, nominal in zip(written, written[1:], BATCH_SCHEDULE)])
    return deviations


class StationTestCase(SimTestCase):
    """torvactl station on the simulator; a unit leaves and another arrives with 'unplug' and 'set'."""
    sim_args = FAST_LINE

    def setUp(self):
        super().setUp()
        self.golden = os.path.join(self.dir, "golden.json")
        with open(self.golden, "w") as f:
            json.dump(GOLDEN, f)
        self.audit = os.path.join(self.dir, "audit.jsonl")

    def start_station(self):
        process = self.start_torvactl("station", "--from", self.golden, "--log", self.audit)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        return process

    def records(self):
        return audit_records(self.audit)

    def summary(self, out):
        return summary_lines(out, self.audit)

    def wait_records(self, count, timeout=60):
        wine_rig.wait_until(lambda: len(self.records()) >= count, timeout, what="%d audit records" % count)
        return self.records()

    def interrupt(self, process):
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=30)
        return process.returncode, out, err

    def place_first_unit(self, *controls):
        """The unit the simulator starts with, no fault armed, then controls."""
        self.sim.control("clear")
        for field, value in (("id", "TV-4410"), ("code", "R2.17"), ("speed-nc", 1500), ("speed-n", 1200),
                             ("speed-p", 900), ("direction", 1), ("mode", 0)):
            self.sim.control("set %s %s" % (field, value))
        for control in controls:
            self.sim.control(control)

    def next_unit(self, *controls):
        self.sim.control("unplug %d" % UNPLUG_SECS)
        for control in controls:
            self.sim.control(control)

    def assert_record(self, record, idnum, before, after, result, differs=()):
        self.assertEqual((record["idnum"], record["code"], record["device"]), (idnum, "R2.17", self.sim.link))
        self.assertEqual(record["before"], before)
        self.assertEqual(record["after"], after)
        self.assertEqual((record["result"], record["differs"]), (result, list(differs)))
        self.assertRegex(record["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")


def test_names(module, classes):
    """Class.method of each test of the module, in the classes named (every class when none)."""
    def flat(suite):
        for item in suite:
            yield from flat(item) if isinstance(item, unittest.TestSuite) else [item]
    tests = flat(unittest.defaultTestLoader.loadTestsFromModule(module))
    names = [".".join(test.id().split(".")[-2:]) for test in tests]
    return [name for name in names if not classes or name.split(".")[0] in classes]


def main():
    global TORVACTL, SIM
    if sys.argv[1:2] == ["--list"]:
        # The build registers each test as a ctest entry of its own, so the tests run side by side.
        print("\n".join(test_names(sys.modules["__main__"], sys.argv[2:])))
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--torvactl", required=True)
    parser.add_argument("--sim", required=True)
    options, rest = parser.parse_known_args()
    TORVACTL, SIM = options.torvactl, options.sim
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
