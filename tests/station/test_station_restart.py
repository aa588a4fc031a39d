#!/usr/bin/env python3
"""A restart changes nothing, against the simulator: a unit that reads back golden and whose last record in the
log (same IDNum and Code) is a pass is neither written nor recorded again, on two read-backs that agree; any
other unit is programmed as ever; and records of the run count as much as those before it, on any box.

    test_station_restart.py --torvactl PATH --sim PATH [unittest arguments]
"""

import hashlib
import json
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
import torvactl_fixture as fixture  # noqa: E402
from torvactl_fixture import DONE, GOLDEN, GOLDEN_BATCH, READ_BACK, StationTestCase, main, wine_rig  # noqa: E402

# The simulator's controls that make the unit on the line hold the golden settings.
GOLDEN_CONTROLS = ("set speed-nc 1600", "set speed-n 1700", "set speed-p 1800", "set direction 0", "set mode 78")


def chained_log(path, records):
    """A log of (idnum, code, result) records, chained as a station writes them."""
    prev = None
    with open(path, "wb") as f:
        for seq, (idnum, code, result) in enumerate(records, start=1):
            line = (json.dumps({"seq": seq, "prev": prev, "time": "2026-12-12T08:00:%02dZ" % seq,
                                "device": "/dev/ttyUSB9", "idnum": idnum, "code": code, "result": result,
                                "golden": GOLDEN, "order": "WO-1"}) + "\n").encode()
            f.write(line)
            prev = hashlib.sha256(line).hexdigest()


def watching_after_read_backs(commands):
    """The station read the unit back and went on with its "*stop"s, none of its settings sent."""
    if READ_BACK[-1] not in commands or any(len(c) == 9 for c in commands):
        return False
    return commands[len(commands) - commands[::-1].index(READ_BACK[-1]):].count("*stop") >= 3


class RestartTests(StationTestCase):
    def settle_on(self, log, records_before):
        """A station on log until the unit on the line is recorded, or left alone after its read-backs; then
        stopped: (exit, stdout, stderr, the commands the unit got)."""
        since = len(self.sim.commands())
        process = self.start_torvactl("station", "--from", self.golden, "--log", log)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        wine_rig.wait_until(lambda: len(fixture.audit_records(log)) > records_before or process.poll() is not None
                            or watching_after_read_backs(self.commands()[since:]), 60, what="the unit dealt with")
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=30)
        return process.returncode, out, err, self.commands()[since:]

    def test_a_unit_whose_last_record_passed_and_that_reads_golden_is_left_alone(self):
        chained_log(self.audit, [("TV-4410", "R2.17", "fail"), ("TV-4410", "R2.17", "pass")])
        self.place_first_unit(*GOLDEN_CONTROLS)
        status, out, err, commands = self.settle_on(self.audit, 2)
        self.assertEqual(status, DONE, err)
        self.assertIn("torvactl: TV-4410 R2.17 already programmed (seq 2): remove the unit", err.splitlines())
        self.assertEqual([c for c in commands if len(c) == 9], [], "the unit was written")
        self.assertEqual(commands.count("*info"), 2, "two read-backs that agree")
        self.assertEqual(len(self.records()), 2, "the unit was recorded again")
        self.assertEqual(self.summary(out)[-1], "station: 0 passed, 0 failed, 0 errors")

    def assert_programmed_as_ever(self, cases):
        """Each case (what, the log before the start, the unit holds the golden settings): the unit on the line
        is written and recorded."""
        for i, (what, before, golden) in enumerate(cases):
            with self.subTest(what):
                log = os.path.join(self.dir, "audit-%d.jsonl" % i)
                chained_log(log, before)
                self.place_first_unit(*(GOLDEN_CONTROLS if golden else ()))
                status, out, err, commands = self.settle_on(log, len(before))
                self.assertEqual(status, DONE, err)
                self.assertNotIn("already programmed", err)
                self.assertEqual([c for c in commands if len(c) == 9], GOLDEN_BATCH)
                records = fixture.audit_records(log)
                self.assertEqual((len(records), records[-1]["seq"], records[-1]["result"]),
                                 (len(before) + 1, len(before) + 1, "pass"))

    def test_a_golden_unit_whose_last_record_is_no_pass_is_programmed(self):
        # An error as the last record is as a fail here: unit_index_test.cpp reads each result.
        self.assert_programmed_as_ever([
            ("its last record a fail", [("TV-4410", "R2.17", "pass"), ("TV-4410", "R2.17", "fail")], True),
            ("its last record interrupted", [("TV-4410", "R2.17", "pass"), ("TV-4410", "R2.17", "interrupted")],
             True),
        ])

    def test_another_unit_or_one_that_reads_other_than_golden_is_programmed(self):
        self.assert_programmed_as_ever([
            ("a pass of its IDNum with another Code", [("TV-4410", "R2.18", "pass")], True),
            ("no record of it", [("TV-4411", "R2.17", "pass")], True),
            ("a pass, but it reads other than golden", [("TV-4410", "R2.17", "pass")], False),
        ])

    def test_a_unit_is_left_alone_only_on_two_read_backs_that_agree(self):
        # The log has the unit passed, but it holds its own C-N now, which its first read-back garbles into the
        # golden one. The next two agree on what it holds: it is programmed.
        chained_log(self.audit, [("TV-4410", "R2.17", "pass")])
        self.place_first_unit(*GOLDEN_CONTROLS)
        self.sim.control("set speed-n 1200")
        self.sim.control("reply-to *spn? 1700")
        status, out, err, commands = self.settle_on(self.audit, 1)
        self.assertEqual(status, DONE, err)
        self.assertNotIn("already programmed", err)
        self.assertEqual(commands[:commands.index(GOLDEN_BATCH[0])].count("*info"), 3, "three read-backs")
        self.assertEqual([c for c in commands if len(c) == 9], GOLDEN_BATCH)
        [_, record] = self.records()
        self.assertEqual((record["before"]["speed_n"], record["result"]), (1200, "pass"))


class BoxesRestartTests(StationTestCase):
    def test_a_unit_passed_in_this_run_and_moved_to_another_box_is_left_alone(self):
        other = wine_rig.Simulator(fixture.SIM, os.path.join(self.dir, "other"), os.path.join(self.dir, "box1"),
                                   list(fixture.FAST_LINE) + ["--id", "TV-5000"]).start()
        self.addCleanup(other.stop)
        other.control("unplug 600")
        process = subprocess.Popen([fixture.TORVACTL, "station", "--from", self.golden, "--log", self.audit,
                                    "--device", self.sim.link, "--device", other.link], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        [record] = self.wait_records(1)
        self.assertEqual((record["idnum"], record["result"], record["device"]), ("TV-4410", "pass", self.sim.link))
        # The unit goes from the first box to the second, as it holds the golden settings now.
        self.sim.control("unplug 600")
        for control in ("set id TV-4410",) + GOLDEN_CONTROLS:
            other.control(control)
        other.control("unplug 0.1")
        wine_rig.wait_until(lambda: watching_after_read_backs([c for _, c in other.commands()]), 60,
                            what="the second box watching the unit")
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=30)
        self.assertEqual(process.returncode, DONE, err)
        self.assertEqual(len(self.records()), 1)
        self.assertEqual([c for _, c in other.commands() if len(c) == 9], [], "the unit was written again")
        self.assertIn("torvactl: %s: TV-4410 R2.17 already programmed (seq 1): remove the unit" % other.link,
                      err.splitlines())


if __name__ == "__main__":
    main()
