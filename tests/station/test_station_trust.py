#!/usr/bin/env python3
"""What a production line does to a station and to torvactl's runs, against the simulator: garbled radio
replies, a garbled re-read, units swapped by hand at any moment, a programming box that goes away and comes back,
a console closed, stray bytes, a torn log, outputs that cannot be written, a busy port.

    test_station_trust.py --torvactl PATH --sim PATH [unittest arguments]
"""

import json
import os
import pty
import re
import shutil
import signal
import stat
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
import torvactl_fixture as fixture  # noqa: E402
from torvactl_fixture import (DONE, MISMATCH, USAGE, FAILED, INTERRUPTED, GOLDEN, GOLDEN_BATCH,  # noqa: E402
                              StationTestCase, take_line_priority, wine_rig)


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
    def test_a_unit_swapped_or_dropped_during_its_write_is_an_error_and_the_unit_on_the_line_is_programmed(self):
        # (what, the setting after which it happens, simulator controls then, the reason, the unit programmed next)
        cases = [
            # Unit A is pulled right after its second setting; unit B answers within the post-write sync.
            ("swapped", GOLDEN_BATCH[1], ["unplug 0.6", "set id TV-5002", "set speed-nc 2000"],
             "the unit changed during its write", "TV-5002"),
            # The same unit, silent through the post-write sync: its after alone would pass.
            ("dropped", GOLDEN_BATCH[-1], ["unplug 1.5"], "the line dropped during the unit's write", "TV-4410"),
        ]
        for what, setting, controls, why, next_idnum in cases:
            with self.subTest(what=what):
                self.place_first_unit()
                if os.path.exists(self.audit):
                    os.unlink(self.audit)
                station = self.start_station()
                seen = self.settings_sent().count(setting)
                self.when_command(setting, lambda controls=controls: [self.sim.control(c) for c in controls],
                                  count=seen + 1)
                first = self.wait_records(1)[0]
                self.assertEqual((first["idnum"], first["result"]), ("TV-4410", "error"), first)
                self.assertIn(why, first["why"])
                self.assertIn("programmed as a new one", first["why"])
                second = self.wait_records(2, timeout=90)[1]
                self.assertEqual((second["idnum"], second["result"], second["after"]), (next_idnum, "pass", GOLDEN))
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
        # (what comes unasked, the lines sent each time, how often, seconds apart). A bare "ok" lands now inside
        # a "*stop"'s answer window, now after it: the read-back it starts is answered by nothing.
        cases = [
            ("a line feed, then ok", ["", "ok"], 3, 0.7),
            ("a bare ok", ["ok"], 6, 1.3),
        ]
        self.sim.control("silent on")
        for what, lines, times, apart in cases:
            with self.subTest(what=what):
                if os.path.exists(self.audit):
                    os.unlink(self.audit)
                stops = self.commands().count("*stop")
                station = self.start_station()
                # Up, with its interrupts caught, once its "*stop"s reach the line: a loaded machine can take
                # seconds to start a sanitized build.
                self.sim.wait_commands(lambda cs: sum(1 for _, c in cs if c == "*stop") > stops, 60,
                                       what="the station's first *stop")
                for _ in range(times):
                    for line in lines:
                        self.sim.control("stale " + line)
                    time.sleep(apart)
                status, out, err = self.interrupt(station)
                self.assertEqual(status, DONE, err)
                self.assertEqual(self.records(), [])
                self.assertNotIn("\a", out)
                self.assertEqual(self.summary(out), ["station: 0 passed, 0 failed, 0 errors"])


    def test_a_read_back_no_unit_answered_takes_no_place_of_the_count(self):
        self.sim.control("silent on")
        said = os.path.join(self.dir, "stderr")
        with open(said, "w") as err:
            station = subprocess.Popen([fixture.TORVACTL, "station", "--from", self.golden, "--log", self.audit,
                                        "--count", "1", "--device", self.sim.link], stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=err, text=True)
        self.addCleanup(lambda: station.poll() is None and station.kill())

        def waits():
            with open(said) as f:
                return f.read().count("waiting for a controller")
        wine_rig.wait_until(lambda: waits() == 1, 60, what="the station waiting")
        # Bare "ok"s until one lands in a "*stop"'s window and starts a read-back that nothing answers, after
        # which the station waits again.
        for _ in range(30):
            self.sim.control("stale ok")
            time.sleep(1.3)
            if "*dir?" in self.commands():
                break
        self.assertIn("*dir?", self.commands(), "no stray ok started a read-back")
        wine_rig.wait_until(lambda: waits() == 2, 60, what="the read-back given up")
        self.sim.control("silent off")
        out, _ = station.communicate(timeout=120)
        with open(said) as f:
            err = f.read()
        self.assertEqual(station.returncode, DONE, err)
        self.assertEqual([r["result"] for r in self.records()], ["pass"])
        self.assertIn("the count is met", err)


class ReReadTests(StationTestCase):
    """A unit is written again only when two read-backs agree on a change: at 300 baud a bit error can leave a
    reply printable, and the protocol has no checksum."""

    def test_a_sitting_unit_is_written_again_only_when_two_re_reads_agree_on_a_change(self):
        station = self.start_station()
        self.wait_records(1)
        # (what, simulator controls, units recorded and written after it)
        cases = [
            ("one re-read with a garbled IDNum", ["reply-to *info TV-4411"], 1),
            ("one re-read with a garbled speed", ["reply-to *spn? 1790"], 1),
            ("its settings changed while it sat", ["set speed-n 2500"], 2),
            ("another unit in its place with no gap", ["set id TV-5002"], 3),
        ]
        for what, controls, units in cases:
            with self.subTest(what=what):
                read_backs = self.commands().count("*spp?")
                for control in controls:
                    self.sim.control(control)
                if units == len(self.records()):
                    # The garbled re-read and the one that clears it, then time for a write that must not come.
                    self.sim.wait_commands(lambda cs: sum(1 for _, c in cs if c == "*spp?") >= read_backs + 2, 60,
                                           what="two re-reads")
                    time.sleep(4)
                else:
                    self.wait_records(units, timeout=60)
                self.assertEqual(len(self.records()), units)
                self.assertEqual(self.settings_sent(), GOLDEN_BATCH * units)
        records = self.records()
        self.assertEqual([(r["idnum"], r["result"]) for r in records],
                         [("TV-4410", "pass"), ("TV-4410", "pass"), ("TV-5002", "pass")])
        self.assertEqual(records[1]["before"], dict(GOLDEN, speed_n=2500))
        status, out, err = self.interrupt(station)
        self.assertEqual(status, DONE, err)


class AfterReadTests(StationTestCase):
    """A fail, or another unit answering after the write, never rests on one read-back; a pass of the unit read
    before costs one."""

    def garble_read_backs_after_write(self, garbles):
        """Replaces one reply of each read-back after the write, in turn: garbles[k] = (query, text) in the k-th."""
        batches = self.commands().count(GOLDEN_BATCH[-1])

        def arm():
            done = self.commands().count("*spp?")
            for k, (query, text) in enumerate(garbles):
                if k:
                    self.sim.wait_commands(lambda cs, k=k: sum(1 for _, c in cs if c == "*spp?") >= done + k, 60,
                                           what="read-back %d after the write" % k)
                self.sim.control("reply-to %s %s" % (query, text))
        self.when_command(GOLDEN_BATCH[-1], arm, count=batches + 1)

    def test_an_after_is_taken_for_a_fail_or_another_unit_only_when_two_read_backs_agree(self):
        # (what, simulator controls, replies garbled in the read-backs after the write in turn, the result,
        # read-backs after the write)
        cases = [
            ("a garbled IDNum in the after", [], [("*info", "TV-4411")], "pass", 2),
            ("a garbled speed in the after", [], [("*spn?", "1790")], "pass", 3),
            ("a unit that keeps its C-N", ["ignore speed-n"], [], "fail", 2),
            ("read-backs that never agree", [], [("*spn?", "1790"), ("*spn?", "1791")], "error", 3),
        ]
        for what, controls, garbles, result, read_backs in cases:
            with self.subTest(what=what):
                self.place_first_unit(*controls)
                if os.path.exists(self.audit):
                    os.unlink(self.audit)
                before = self.commands().count("*dir?")
                self.garble_read_backs_after_write(garbles)
                station = self.start_station()
                [record] = self.wait_records(1)
                read = self.commands().count("*dir?") - before
                status, out, err = self.interrupt(station)
                self.assertEqual((record["idnum"], record["result"]), ("TV-4410", result), record)
                self.assertEqual(read, 1 + read_backs, "the read-backs of the before and the after")
                self.assertEqual(status, DONE if result == "pass" else MISMATCH, err)
                if result == "pass":
                    self.assertEqual(record["after"], GOLDEN)
                elif result == "fail":
                    self.assertEqual((record["after"], record["differs"]), (dict(GOLDEN, speed_n=1200), ["speed_n"]))
                else:
                    self.assertEqual(record["after"], None)
                    self.assertIn("the read-back after the write did not settle", record["why"])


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
        # Ending soon after the box went away is torvactl's own limit: at the host tests' nice 15, beside the
        # Wine suites and a busy core, the whole write once took 15.6 s.
        take_line_priority()
        for command in (["read"], ["write", "--speed-n", "1700"]):
            with self.subTest(command=command[0]):
                self.sim.control("clear")
                seen = self.commands().count("*rmd?")
                vanished = []

                def vanish():
                    vanished.append(time.monotonic())
                    self.sim.control("vanish 1")
                self.when_command("*rmd?", vanish, count=seen + 1)
                result = self.torvactl(*command)
                ended = time.monotonic()
                self.assertEqual(result.returncode, FAILED, result.stderr)
                self.assertIn("the programming box on %s went away" % self.sim.link, result.stderr)
                print("%s: from the box going away to the exit %.2f s" % (command[0], ended - vanished[0]),
                      file=sys.stderr)
                self.assertLess(ended - vanished[0], 10)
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
        # The result says "interrupted"; the reason says where, and what reached the unit.
        self.assertRegex(record["why"], r"^the station was stopped during the write: sent C-NC; .*the verifying read "
                                        r"did not run$")
        self.assertRegex(out, r"  interrupted: the station was stopped during the write: sent C-NC; ")
        self.assertNotIn("interrupted: interrupted", out + err)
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


class SyncAndBellTests(StationTestCase):
    def station_command(self):
        return [fixture.TORVACTL, "station", "--from", self.golden, "--log", self.audit, "--device", self.sim.link]

    def test_each_record_is_on_the_disk_before_its_line_is_shown(self):
        if not shutil.which("strace"):
            self.skipTest("strace is not installed")
        calls = os.path.join(self.dir, "calls.txt")
        tracer = subprocess.Popen(["strace", "-f", "-y", "-s", "80", "-e", "trace=write,fsync,fdatasync", "-o", calls]
                                  + self.station_command(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: tracer.poll() is None and tracer.kill())
        self.wait_records(1)
        self.next_unit("set id TV-5002")
        self.wait_records(2, timeout=90)
        with open("/proc/%d/task/%d/children" % (tracer.pid, tracer.pid)) as f:
            os.kill(int(f.read().split()[0]), signal.SIGINT)
        tracer.communicate(timeout=30)
        # The log's sync (S) when it is opened, then for each unit its record written (W) and synced before its
        # line (L) is shown.
        steps = ""
        with open(calls) as f:
            for call in f:
                if re.search(r"\b(fsync|fdatasync)\(\d+<[^>]*audit\.jsonl>", call):
                    steps += "S"
                elif re.search(r"\bwrite\(\d+<[^>]*audit\.jsonl>", call):
                    steps += "W"
                elif re.search(r"\bwrite\(.*  before ", call):
                    steps += "L"
        self.assertEqual(steps, "S" + "WSL" * 2)

    def test_the_bell_rings_for_a_fail_or_an_error_and_never_for_a_pass(self):
        master, slave = pty.openpty()
        station = subprocess.Popen(self.station_command(), stdin=subprocess.DEVNULL, stdout=slave,
                                   stderr=subprocess.PIPE)
        self.addCleanup(lambda: station.poll() is None and station.kill())
        os.close(slave)
        shown = []

        def read_terminal():
            try:
                while True:
                    shown.append(os.read(master, 4096))
            except OSError:  # the station has ended
                os.close(master)
        reader = threading.Thread(target=read_terminal)
        reader.start()
        # A unit that ignores its C-N fails; the next passes; one whose C-N is no number cannot be read: error.
        self.sim.control("ignore speed-n")
        self.wait_records(1)
        self.next_unit("ignore none", "set id TV-5002")
        self.wait_records(2, timeout=90)
        self.next_unit("set id TV-6003", "reply-always *spn? 12a4")
        self.wait_records(3, timeout=90)
        station.send_signal(signal.SIGINT)
        station.communicate(timeout=30)
        reader.join(timeout=30)
        results = re.findall(rb"  (pass|fail|error)(?::[^\r\n]*)?\r\n(\x07?)", b"".join(shown))
        self.assertEqual(results, [(b"fail", b"\x07"), (b"pass", b""), (b"error", b"\x07")])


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

    def test_a_box_named_twice_is_refused_naming_both_spellings(self):
        # Another link to the link, and the pty itself; as root also a second node of the same device.
        other_link = os.path.join(self.dir, "same-box")
        os.symlink(self.sim.link, other_link)
        spellings = [other_link, self.sim.pty_path]
        if os.geteuid() == 0:
            node = os.path.join(self.dir, "node")
            os.mknod(node, 0o600 | stat.S_IFCHR, os.stat(self.sim.pty_path).st_rdev)
            spellings.append(node)
        for spelling in spellings:
            with self.subTest(spelling=spelling):
                result = self.torvactl("station", "--from", self.golden, "--log", self.audit, "--device", spelling)
                self.assertEqual(result.returncode, USAGE, result.stderr)
                self.assertIn("--device '%s' and --device '%s' are the same box" % (spelling, self.sim.link),
                              result.stderr)
        self.assertFalse(os.path.exists(self.audit))
        self.assert_port_never_opened()

    def test_a_second_station_on_the_same_log_is_refused_before_its_port_is_opened(self):
        first = self.start_station()
        self.wait_records(1)
        other = wine_rig.Simulator(fixture.SIM, os.path.join(self.dir, "other"), os.path.join(self.dir, "other-port"))
        other.start()
        self.addCleanup(other.stop)
        second = subprocess.run([fixture.TORVACTL, "station", "--from", self.golden, "--log", self.audit, "--device",
                                 other.link], stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        self.assertEqual(second.returncode, FAILED, second.stderr)
        self.assertIn("the audit log %s is in use by another station" % self.audit, second.stderr)
        self.assertEqual([e for e in other.events() if e.get("event") == "open"], [])
        self.assertEqual(len(self.records()), 1)
        status, out, err = self.interrupt(first)
        self.assertEqual(status, DONE, err)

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
