#!/usr/bin/env python3
"""What a production line does to a station and to torvactl's runs, against the simulator: garbled radio
replies, units swapped by hand at any moment, a programming box that goes away and comes back, a console
closed, stray bytes, a torn log, outputs that cannot be written, a busy port.

    test_station_trust.py --torvactl PATH --sim PATH [unittest arguments]
"""

import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
import torvactl_fixture as fixture  # noqa: E402
from torvactl_fixture import (DONE, MISMATCH, USAGE, FAILED, INTERRUPTED, GOLDEN, GOLDEN_BATCH,  # noqa: E402
                              StationTestCase, wine_rig)


class GarbledRadioTests(StationTestCase):
    def test_a_garbled_verifying_radio_reply_is_never_taken_as_a_value(self):
        # The unit keeps cw (it ignores the direction command); its verifying "*dir?" reply arrives garbled.
        # (how it is run, the garbled reply, the exit status, what is recorded)
        for how, garbled in (("write", "x"), ("write", "1x"), ("station", "x")):
            with self.subTest(how=how, garbled=garbled):
                self.sim.control("clear")
                self.sim.control("set direction 1")
                self.sim.control("ignore direction")
                seen = self.commands().count("*dir?")
                self.when_command("*dir?", lambda: self.sim.control("reply-to *dir? " + garbled), count=seen + 1)
                if how == "write":
                    result = self.torvactl("write", "--direction", "ccw")
                    self.assertEqual(result.returncode, MISMATCH, result.stdout + result.stderr)
                    self.assertRegex(result.stdout, r"Direction\s+ccw\s+cw")
                else:
                    station = self.start_station()
                    record = self.wait_records(1)[0]
                    self.assertEqual((record["result"], record["differs"]), ("fail", ["direction"]), record)
                    self.assertEqual(record["after"]["direction"], "cw")
                    self.interrupt(station)

    def test_a_value_no_radio_stands_for_is_unknown_and_fails_the_verdict(self):
        self.sim.control("reply-always *dir? 7")
        result = self.torvactl("read", "--json")
        self.assertEqual(result.returncode, DONE, result.stderr)
        self.assertIsNone(json.loads(result.stdout)["direction"])
        self.assertEqual(self.commands().count("*dir?"), 3, "read on every try before it is believed")
        result = self.torvactl("write", "--direction", "ccw")
        self.assertEqual(result.returncode, MISMATCH, result.stdout + result.stderr)


class SwapTests(StationTestCase):
    def test_a_unit_swapped_during_its_write_is_an_error_and_the_new_one_is_programmed(self):
        station = self.start_station()
        # Unit A is pulled right after its second setting; unit B answers within the post-write sync.
        self.when_command(GOLDEN_BATCH[1], lambda: (self.sim.control("unplug 0.6"),
                                                    self.sim.control("set id TV-5002"),
                                                    self.sim.control("set speed-nc 2000")))
        records = self.wait_records(2, timeout=90)
        first, second = records[0], records[1]
        self.assertEqual((first["idnum"], first["result"]), ("TV-4410", "error"), first)
        self.assertIn("programmed as a new one", first["why"])
        self.assertEqual((second["idnum"], second["result"], second["after"]), ("TV-5002", "pass", GOLDEN))
        time.sleep(2)
        status, out, err = self.interrupt(station)
        self.assertEqual(status, MISMATCH, err)
        self.assertEqual(len(self.records()), 2)

    def test_a_quick_swap_is_programmed_and_a_brief_drop_is_not_written_again(self):
        station = self.start_station()
        self.wait_records(1)
        # (what happens off the line, records after it, batches sent after it)
        cases = [
            ("the same unit drops briefly", [], 1, 1),
            ("another unit after 0.6 s", ["set id TV-5002", "set speed-p 2500"], 2, 2),
            ("another unit after 1.0 s", ["set id TV-6003", "set mode 93"], 3, 3),
        ]
        for what, controls, records, batches in cases:
            with self.subTest(what=what):
                self.sim.control("unplug %s" % ("1.0" if "1.0" in what else "0.6"))
                for control in controls:
                    self.sim.control(control)
                if controls:
                    self.wait_records(records, timeout=60)
                else:
                    time.sleep(12)
                self.assertEqual(len(self.records()), records)
                self.assertEqual(self.settings_sent(), GOLDEN_BATCH * batches)
        idnums = [r["idnum"] for r in self.records()]
        self.assertEqual(idnums, ["TV-4410", "TV-5002", "TV-6003"])
        self.assertTrue(all(r["result"] == "pass" for r in self.records()))
        self.interrupt(station)

    def test_stray_bytes_on_an_empty_line_never_start_a_unit(self):
        self.sim.control("silent on")
        station = self.start_station()
        time.sleep(2)
        for _ in range(3):
            self.sim.control("stale ")
            self.sim.control("stale ok")
            time.sleep(0.7)
        status, out, err = self.interrupt(station)
        self.assertEqual(status, DONE, err)
        self.assertEqual(self.records(), [])
        self.assertNotIn("\a", out)
        self.assertEqual(self.summary(out), ["station: 0 passed, 0 failed, 0 errors"])


class BoxGoneTests(StationTestCase):
    def test_the_station_waits_for_a_box_that_went_away_and_goes_on(self):
        station = self.start_station()
        self.wait_records(1)
        self.sim.control("set id TV-5002")
        self.sim.control("vanish 3")
        records = self.wait_records(2, timeout=60)
        self.assertEqual((records[1]["idnum"], records[1]["result"]), ("TV-5002", "pass"))
        status, out, err = self.interrupt(station)
        self.assertEqual(status, DONE, err)
        self.assertIn("the programming box on %s went away" % self.sim.link, err)
        self.assertIn("is back", err)

    def test_a_box_that_went_away_during_a_unit_records_it_and_the_unit_is_served_again(self):
        # The unit already holds what the cut write sent, so it reads back as before: it must still be served.
        self.sim.control("set speed-nc %d" % GOLDEN["speed_nc"])
        self.sim.control("set speed-n %d" % GOLDEN["speed_n"])
        station = self.start_station()
        self.when_command(GOLDEN_BATCH[1], lambda: self.sim.control("vanish 2"))
        records = self.wait_records(2, timeout=60)
        self.assertEqual(records[0]["result"], "error")
        self.assertIn("went away", records[0]["why"])
        self.assertEqual((records[1]["idnum"], records[1]["result"]), ("TV-4410", "pass"))
        self.interrupt(station)

    def test_read_and_write_end_with_exit_3_naming_the_device(self):
        for command in (["read"], ["write", "--speed-n", "1700"]):
            with self.subTest(command=command[0]):
                self.sim.control("clear")
                seen = self.commands().count("*rmd?")
                self.when_command("*rmd?", lambda: self.sim.control("vanish 1"), count=seen + 1)
                started = time.monotonic()
                result = self.torvactl(*command)
                self.assertEqual(result.returncode, FAILED, result.stderr)
                self.assertIn("the programming box on %s went away" % self.sim.link, result.stderr)
                self.assertLess(time.monotonic() - started, 15)
                wine_rig.wait_until(lambda: os.path.exists(self.sim.link), 10, what="the box back")


class SignalAndOutputTests(StationTestCase):
    def test_sighup_during_a_unit_is_an_interrupt_with_a_record(self):
        station = self.start_station()
        self.sim.wait_commands(lambda cs: any(c == GOLDEN_BATCH[0] for _, c in cs), 60, what="the first setting")
        station.send_signal(signal.SIGHUP)
        out, err = station.communicate(timeout=30)
        self.assertEqual(station.returncode, INTERRUPTED, err)
        [record] = self.records()
        self.assertEqual(record["result"], "interrupted")
        self.assertIn("interrupted during the write: sent C-NC", record["why"])
        self.assertIn("the verifying read did not run", record["why"])
        self.assertEqual(self.summary(out)[-1], "station: 0 passed, 0 failed, 0 errors, 1 interrupted")

    def test_an_interrupt_after_the_batch_says_everything_went_out(self):
        process = self.start_torvactl("write", "--speed-n", "1700", "--speed-p", "1800")
        seen = self.commands().count("*dir?")
        self.sim.wait_commands(lambda cs: sum(1 for _, c in cs if c == "*dir?") > seen, 60, what="the verifying read")
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=30)
        self.assertEqual(process.returncode, INTERRUPTED, err)
        self.assertIn("interrupted after the write: sent C-N, C-P (all asked); the verifying read was cut short", err)

    def test_outputs_that_cannot_be_written_are_exit_3(self):
        full = self.torvactl("read", "--json", "--trace", "/dev/full")
        self.assertEqual(full.returncode, FAILED, full.stderr)
        self.assertIn("cannot write the trace file", full.stderr)
        with open("/dev/full", "w") as sink:
            result = subprocess.run([fixture.TORVACTL, "read", "--json", "--device", self.sim.link],
                                    stdout=sink, stderr=subprocess.PIPE, text=True, timeout=60)
        self.assertEqual(result.returncode, FAILED, result.stderr)
        self.assertIn("cannot write the output", result.stderr)
        piped = subprocess.run("'%s' read --json --device '%s' | true; echo ${PIPESTATUS[0]}"
                               % (fixture.TORVACTL, self.sim.link), shell=True, executable="/bin/bash",
                               capture_output=True, text=True, timeout=60)
        self.assertEqual(piped.stdout.strip(), str(FAILED), piped.stderr)

    def test_a_torn_last_record_gets_a_line_feed_and_the_next_record_a_line_of_its_own(self):
        torn = '{"time": "2026-12-12T20:57:19Z", "device": "/dev/ttyUSB0", "idnum": "TV-1'
        with open(self.audit, "w") as f:
            f.write('{"time": "2026-12-12T20:57:00Z"}\n' + torn)
        station = self.start_station()

        def lines():
            with open(self.audit) as f:
                return f.read().split("\n")
        wine_rig.wait_until(lambda: len(lines()) >= 4, 60, what="a record after the torn one")
        status, out, err = self.interrupt(station)
        self.assertIn("torn record", err)
        lines = lines()
        self.assertEqual(lines[1], torn, "old lines are never rewritten")
        self.assertEqual(json.loads(lines[2])["idnum"], "TV-4410")


class RefusedBeforeThePortTests(StationTestCase):
    def assert_port_never_opened(self):
        self.assertEqual(self.commands(), [])
        self.assertNotIn("open", [e.get("event") for e in self.sim.events()])

    def test_outputs_on_a_device_or_the_port_are_refused(self):
        # (arguments, what stderr says)
        cases = [
            (["read", "--trace", "PORT"], "programming box's port"),
            (["read", "--trace", "PTY"], "terminal or serial device"),
            (["read", "--trace", "DIR"], os.strerror(21)),
            (["station", "--from", "GOLDEN", "--log", "PTY"], "terminal or serial device"),
            (["station", "--from", "GOLDEN", "--log", "PORT"], "programming box's port"),
            (["station", "--from", "GOLDEN", "--log", "SLAVE"], "programming box's port"),
        ]
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        for arguments, says in cases:
            names = {"PORT": self.sim.link, "SLAVE": self.sim.pty_path, "PTY": os.ttyname(slave), "DIR": self.dir,
                     "GOLDEN": self.golden}
            with self.subTest(arguments=arguments):
                result = self.torvactl(*[names.get(a, a) for a in arguments])
                self.assertEqual(result.returncode, USAGE, result.stderr)
                self.assertIn(says, result.stderr)
        self.assert_port_never_opened()

    def test_a_copy_with_a_null_field_is_refused_unless_the_command_line_gives_it(self):
        copy = os.path.join(self.dir, "copy.json")
        with open(copy, "w") as f:
            json.dump(dict(GOLDEN, direction=None), f)
        result = self.torvactl("write", "--from", copy)
        self.assertEqual(result.returncode, USAGE, result.stderr)
        self.assertIn('"direction" is null', result.stderr)
        self.assert_port_never_opened()
        result = self.torvactl("write", "--from", copy, "--direction", "cw")
        self.assertEqual(result.returncode, DONE, result.stderr)

    def test_a_port_locked_by_a_serial_terminal_is_busy_before_it_is_opened(self):
        locks = os.path.join(self.dir, "locks")
        os.mkdir(locks)
        name = os.path.realpath(self.sim.link)[len("/dev/"):].replace("/", "_")
        with open(os.path.join(locks, "LCK.." + name), "w") as f:
            f.write("%10d\n" % os.getppid())
        result = subprocess.run([fixture.TORVACTL, "read", "--device", self.sim.link], capture_output=True, text=True,
                                timeout=60, env=dict(os.environ, TORVA_LOCK_DIR=locks))
        self.assertEqual(result.returncode, FAILED, result.stderr)
        self.assertIn("in use by another program", result.stderr)
        self.assert_port_never_opened()


if __name__ == "__main__":
    fixture.main()
