#!/usr/bin/env python3
"""torvactl against the simulated controller, natively: what it prints, its exit status, and what reached
the controller (the simulator's log). Each test has a simulator of its own; the line is paced as at 300 baud,
but for the classes that check decisions rather than timing (FAST_LINE).

    test_torvactl.py --torvactl PATH --sim PATH [unittest arguments]
"""

import fcntl
import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import torvactl_fixture as fixture  # noqa: E402
from torvactl_fixture import (DONE, MISMATCH, USAGE, FAILED, INTERRUPTED, READ_BACK, DEFAULT_READING,  # noqa: E402
                              GOLDEN, GOLDEN_BATCH, DEFAULT_SETTINGS, SimTestCase, StationTestCase, main,
                              take_line_priority, wine_rig)


class ReadTests(SimTestCase):
    sim_args = ("--speed-nc", "1800", "--speed-n", "650", "--direction", "0", "--mode", "93", "--id", "TV-9001")

    def test_json_is_one_object_of_what_the_controller_holds(self):
        result = self.torvactl("read", "--json")
        self.assertEqual(result.returncode, DONE, result.stderr)
        self.assertEqual(result.stdout.count("\n"), 1)
        self.assertEqual(json.loads(result.stdout),
                         {"idnum": "TV-9001", "code": "R2.17", "speed_nc": 1800, "speed_n": 650, "speed_p": 900,
                          "direction": "ccw", "reversing": "cont-n"})

    def test_text_names_every_setting(self):
        result = self.torvactl("read")
        self.assertEqual(result.returncode, DONE, result.stderr)
        for expected in ("TV-9001", "R2.17", "C-NC", "1800", "C-N", "650", "C-P", "900", "ccw", "cont-n"):
            self.assertIn(expected, result.stdout)

    def test_wire_is_the_windows_start_up_then_one_read_back(self):
        self.read_json()
        commands = self.commands()
        self.assertEqual(commands[:3], ["*3WIR", "*3WIR", "*stop"])
        first_query = commands.index("*dir?")
        self.assertEqual(commands[first_query:first_query + 7], READ_BACK)
        self.assertEqual(commands[first_query - 1], "*stop", "Read motor's *stop comes first")
        self.assertEqual(self.settings_sent(), [])
        self.assert_nothing_garbled_sent()

    def test_trace_holds_every_byte_written_and_read_in_time_order(self):
        trace = os.path.join(self.dir, "trace.jsonl")
        self.read_json("--trace", trace)
        with open(trace) as f:
            events = [json.loads(line) for line in f]
        times = [e["t"] for e in events]
        self.assertEqual(times, sorted(times))
        written = [e["bytes"] for e in events if e["event"] == "write"]
        # The simulator logs a command at its last byte's arrival, up to a line time after torvactl ended.
        self.sim.wait_commands(lambda cs: len(cs) >= len(written), 5, what="the last command's arrival")
        self.assertEqual(written, self.commands())
        read = "".join(e["bytes"] for e in events if e["event"] == "read")
        self.assertIn("ok\n", read)
        self.assertIn("TV-9001\n", read)
        rts = [e for e in events if e["event"] == "rts"]
        self.assertEqual([e["raised"] for e in rts], [True])
        self.assertLess(rts[0]["t"], [e["t"] for e in events if e["event"] == "write"][0], "RTS up before the wake-up")


class GarbledLineTests(SimTestCase):
    """A disturbed reply is read again, or the run fails: never exit 0 with a wrong value."""
    sim_args = fixture.FAST_LINE

    def disturb_during_read_back(self, control, after="*info"):
        seen = self.commands().count(after)
        self.when_command(after, lambda: self.sim.control(control), count=seen + 1)
        result = self.torvactl("read", "--json")
        self.assertIn(result.returncode, (DONE, FAILED), result.stderr)
        if result.returncode == DONE:
            self.assertEqual(json.loads(result.stdout), DEFAULT_READING)
        return result

    def test_disturbances_are_read_again(self):
        for control in ("noise 6", "long", "stale 1500", "stale ", "drop 1"):
            with self.subTest(control=control):
                self.sim.control("clear")
                before = self.commands().count("*dir?")
                result = self.disturb_during_read_back(control)
                self.assertEqual(result.returncode, DONE, result.stderr)
                self.assertEqual(self.commands().count("*dir?") - before, 2, "read once more after the fault")

    def test_a_line_that_stays_garbled_fails(self):
        self.sim.control("noise 3")
        self.when_command("*dir?", lambda: self.sim.control("noise 3"), count=1)
        self.when_command("*dir?", lambda: self.sim.control("noise 3"), count=2)
        self.when_command("*dir?", lambda: self.sim.control("noise 3"), count=3)
        result = self.torvactl("read", "--json")
        self.assertIn(result.returncode, (DONE, FAILED))
        if result.returncode == DONE:
            self.assertEqual(json.loads(result.stdout), DEFAULT_READING)
        else:
            self.assertIn("garbled", result.stderr)
            self.assertEqual(result.stdout, "")


class WriteTests(SimTestCase):
    def test_write_sends_only_what_was_asked_then_verifies(self):
        result = self.torvactl("write", "--speed-n", "2200", "--reversing", "timed-nc")
        self.assertEqual(result.returncode, DONE, result.stderr)
        self.assertEqual(self.settings_sent(), ["*ntrl2200", "*rvmd0108"])
        state = self.sim.state()
        self.assertEqual((state["speed_n"], state["mode"], state["speed_nc"]), (2200, 108, 1500))
        self.assertIn("*dir?", self.commands()[self.commands().index("*rvmd0108"):])
        self.assert_nothing_garbled_sent()

    def test_batch_keeps_the_windows_order_and_pauses(self):
        self.torvactl("write", "--speed-nc", "450", "--speed-n", "3000", "--speed-p", "401", "--direction", "ccw",
                      "--reversing", "cont-n", "--no-verify")
        timed = self.sim.commands()
        batch = [(t, c) for t, c in timed if len(c) == 9]
        self.assertEqual([c for _, c in batch], ["*ncon0450", "*ntrl3000", "*phse0401", "*fdir0000", "*rvmd0093"])
        stop_before = [(t, c) for t, c in timed if c == "*stop" and t < batch[0][0]][-1]
        # The simulator times a command by its last byte's arrival at 300 baud (30 bytes a second), so
        # between two commands lie the pause and the difference of their line times, less the simulator's
        # own lateness in taking the earlier one (22 ms once on a loaded machine). A pause left out would
        # take 350 or 500 ms off.
        pauses = [0.350] + [0.500] * 4
        for (t0, before), (t1, command), pause in zip([stop_before] + batch, batch, pauses):
            with self.subTest(command=command):
                self.assertGreaterEqual(t1 - t0, pause + (len(command) - len(before)) / 30.0 - 0.05)
        self.assertNotIn("*dir?", self.commands())

    def test_from_file_with_command_line_overrides(self):
        settings = os.path.join(self.dir, "golden.json")
        with open(settings, "w") as f:
            json.dump(dict(DEFAULT_READING, speed_nc=2000, speed_p=777, direction="ccw", reversing=None), f)
        # A null in the file must be given on the command line (see test_station_trust.py).
        result = self.torvactl("write", "--from", settings, "--speed-p", "1000", "--reversing", "cont-n")
        self.assertEqual(result.returncode, DONE, result.stderr)
        self.assertEqual(self.settings_sent(), ["*ncon2000", "*ntrl1200", "*phse1000", "*fdir0000", "*rvmd0093"])

    def test_a_setting_the_controller_did_not_take_is_a_mismatch(self):
        self.sim.control("ignore speed-n")
        result = self.torvactl("write", "--speed-nc", "1600", "--speed-n", "1700")
        self.assertEqual(result.returncode, MISMATCH, result.stderr)
        self.assertIn("C-N", result.stdout)
        self.assertIn("1700", result.stdout)

    def test_interrupt_finishes_the_command_in_flight_and_sends_no_more(self):
        process = self.start_torvactl("write", "--speed-nc", "1600", "--speed-n", "1700", "--speed-p", "1800",
                                      "--direction", "ccw", "--reversing", "timed-n")
        self.sim.wait_commands(lambda cs: any(c == "*ncon1600" for _, c in cs), 30, what="the first setting")
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=30)
        self.assertEqual(process.returncode, INTERRUPTED, err)
        time.sleep(1.0)
        sent = self.settings_sent()
        self.assertIn("*ncon1600", sent)
        self.assertLessEqual(len(sent), 2, "at most the command being written when Ctrl-C came")
        self.assertIn("sent C-NC", err)
        self.assert_nothing_garbled_sent()
        self.assertFalse(self.sim.state().get("port") == "open")


class RefusalTests(SimTestCase):
    """Bad values are refused before the port is opened: exit 2, nothing on the wire."""

    def assert_refused(self, args, needle):
        result = self.torvactl(*args)
        self.assertEqual(result.returncode, USAGE, result.stderr)
        self.assertIn(needle, result.stderr)
        self.assertEqual(result.stdout, "")

    def assert_port_never_opened(self):
        self.assertEqual(self.commands(), [])
        self.assertNotIn("open", [e.get("event") for e in self.sim.events()])

    def test_bad_values_and_options(self):
        cases = [
            (["write", "--speed-nc", "400"], "--speed-nc"),
            (["write", "--speed-n", "3001"], "--speed-n"),
            (["write", "--speed-p", "1e3"], "--speed-p"),
            (["write", "--speed-p", " 500"], "--speed-p"),
            (["write", "--speed-p", "0x1f"], "--speed-p"),
            (["write", "--speed-p", ""], "--speed-p"),
            (["write", "--direction", "left"], "--direction"),
            (["write", "--reversing", "sometimes"], "--reversing"),
            (["write"], "nothing to write"),
            (["write", "--sped-nc", "500"], "--sped-nc"),
            (["frobnicate"], "frobnicate"),
            (["read", "--timeout", "-1"], "--timeout"),
        ]
        for args, needle in cases:
            with self.subTest(args=args):
                self.assert_refused(args, needle)
        self.assert_port_never_opened()

    def test_bad_settings_files(self):
        bad_file = os.path.join(self.dir, "bad.json")
        for contents in ('{"speed_nc": 1500.0}', '{"speed_nc": "15x0"}', '{"speed": 1500}', "{", "[1500]",
                         '{"direction": "up"}'):
            with open(bad_file, "w") as f:
                f.write(contents)
            with self.subTest(contents=contents):
                self.assert_refused(["write", "--from", bad_file], "bad.json")
        self.assert_port_never_opened()


class PortFailureTests(SimTestCase):
    def test_no_device(self):
        result = self.torvactl("read", "--device", os.path.join(self.dir, "missing"), device=False)
        self.assertEqual(result.returncode, FAILED)
        self.assertIn("missing", result.stderr)

    def test_a_port_held_by_another_run_is_busy(self):
        holder = self.start_torvactl("read")
        self.sim.wait_commands(lambda cs: len(cs) >= 1, 30, what="the first run on the line")
        result = self.torvactl("read")
        holder.communicate(timeout=60)
        self.assertEqual(result.returncode, FAILED)
        self.assertIn("in use", result.stderr)
        self.assertEqual(holder.returncode, DONE)

    def test_a_port_locked_by_another_program_is_busy(self):
        with open(self.sim.link, "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            result = self.torvactl("read")
        self.assertEqual(result.returncode, FAILED)
        self.assertIn("in use", result.stderr)
        self.assertEqual(self.commands(), [])

    def test_silent_controller_fails_within_the_timeout(self):
        take_line_priority()
        self.sim.control("silent on")
        result = self.torvactl("read", "--timeout", "2")
        ended = time.monotonic()
        self.assertEqual(result.returncode, FAILED)
        self.assertIn("no answer from the controller", result.stderr)
        # Counted from the first byte on the line (the simulator's clock is the monotonic one), so a loaded
        # machine's slow process start is not counted against the timeout.
        elapsed = ended - self.sim.commands()[0][0]
        self.assertLess(elapsed, 2 + 1 + 0.6, "timeout + 1 s, and the start-up's 0.5 s")

    def test_a_read_back_that_stalls_fails(self):
        self.when_command("*info", lambda: self.sim.control("silent on"))
        result = self.torvactl("read", "--timeout", "3")
        self.assertEqual(result.returncode, FAILED)
        self.assertEqual(result.stdout, "")


class StationRunTests(StationTestCase):
    def test_three_units_pass_pass_fail_each_written_once(self):
        station = self.start_station()
        first = self.wait_records(1)[0]
        self.assert_record(first, "TV-4410", DEFAULT_SETTINGS, GOLDEN, "pass")
        # Still connected: the line is kept with "*stop"s, nothing is read or written again.
        time.sleep(3)
        self.assertEqual(self.settings_sent(), GOLDEN_BATCH)
        self.assertEqual(self.commands().count("*dir?"), 2)

        self.next_unit("set id TV-5002", "set speed-nc 2000", "set direction 1", "set mode 93")
        second = self.wait_records(2, timeout=90)[1]
        self.assert_record(second, "TV-5002", dict(GOLDEN, speed_nc=2000, direction="cw", reversing="cont-n"),
                           GOLDEN, "pass")

        self.next_unit("set id TV-6003", "set speed-n 2500", "ignore speed-n")
        third = self.wait_records(3, timeout=90)[2]
        self.assert_record(third, "TV-6003", dict(GOLDEN, speed_n=2500), dict(GOLDEN, speed_n=2500), "fail",
                           ["speed_n"])
        time.sleep(3)

        status, out, err = self.interrupt(station)
        self.assertEqual(status, MISMATCH, err)
        self.assertEqual(len(self.records()), 3)
        self.assertEqual(self.settings_sent(), GOLDEN_BATCH * 3)
        self.assertEqual(self.commands().count("*dir?"), 7, "a before and an after per unit, and a second after that "
                         "confirms the fail")
        lines = self.summary(out)
        self.assertEqual(len(lines), 4, out)
        for line, idnum, result in zip(lines, ("TV-4410", "TV-5002", "TV-6003"), ("pass", "pass", "fail: C-N")):
            self.assertIn(idnum, line)
            self.assertTrue(line.endswith(result), line)
        self.assertIn("1600/1700/1800 ccw timed-n", lines[0])
        self.assertEqual(lines[3], "station: 2 passed, 1 failed, 0 errors")
        self.assertIn("waiting for a controller", err)
        self.assert_nothing_garbled_sent()

    def test_a_read_that_cannot_complete_is_an_error(self):
        # (what, the query whose n-th sending silences the unit, n, what the unit was sent, before recorded)
        cases = [
            ("before", "*info", 1, [], False),
            ("after", "*info", 2, GOLDEN_BATCH, True),
        ]
        for what, query, nth, sent, has_before in cases:
            with self.subTest(read=what):
                self.sim.control("silent off")
                if os.path.exists(self.audit):
                    os.unlink(self.audit)
                base = len(self.settings_sent())
                # The simulator itself goes silent at that query: a silence the test sent on seeing it in the log
                # came after a loaded machine's station had read the whole after, and it passed.
                self.sim.control("silent-from %s %d" % (query, nth))
                station = self.start_station()
                record = self.wait_records(1)[0]
                self.assertEqual(record["result"], "error")
                self.assertIn(self.sim.link, record["why"])
                self.assertEqual(record["after"], None)
                self.assertEqual(record["before"] is not None, has_before, record)
                self.assertEqual(self.settings_sent()[base:], sent)
                status, out, err = self.interrupt(station)
                self.assertEqual(status, MISMATCH, err)
                self.assertIn("error: ", out)
                self.assertEqual(self.summary(out)[-1], "station: 0 passed, 0 failed, 1 errors")


    def test_a_box_named_in_utf8_keeps_its_name_in_the_log_and_the_report(self):
        # (what, the link's name, as the log writes it, as the report's text shows it)
        cases = [
            ("valid UTF-8", b"box-M\xc3\xbcller", b"box-M\xc3\xbcller", b"box-M\xc3\xbcller"),
            ("a byte of no UTF-8", b"box-\xff", b"box-\\u00FF", b"box-\\xFF"),
        ]
        folder = os.fsencode(self.dir)
        for i, (what, name, logged, shown) in enumerate(cases):
            with self.subTest(name=what):
                link = os.path.join(folder, name)
                os.symlink(self.sim.link, link)
                audit = os.path.join(self.dir, "audit-%d.jsonl" % i)
                station = subprocess.Popen([fixture.TORVACTL, "station", "--from", self.golden, "--log", audit,
                                            "--device", link], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE)
                self.addCleanup(lambda process=station: process.poll() is None and process.kill())
                wine_rig.wait_until(lambda: os.path.exists(audit) and os.path.getsize(audit) > 0, 60,
                                    what="the unit's record")
                station.send_signal(signal.SIGINT)
                station.communicate(timeout=30)
                with open(audit, "rb") as f:
                    self.assertIn(b'"device": "' + folder + b"/" + logged + b'"', f.read())
                report = subprocess.run([fixture.TORVACTL, "report", audit, "--device", link], capture_output=True,
                                        timeout=60)
                self.assertEqual(report.returncode, DONE, report.stderr)
                self.assertIn(b"records       1\n", report.stdout)
                self.assertIn(b"\n" + folder + b"/" + shown + b"  ", report.stdout)


class StationInterruptTests(StationTestCase):
    def test_ctrl_c_between_units_ends_with_a_summary(self):
        # (when, records before Ctrl-C, summary)
        cases = [
            ("waiting for the first controller", 0, "station: 0 passed, 0 failed, 0 errors"),
            ("after a unit, while it stays connected", 1, "station: 1 passed, 0 failed, 0 errors"),
        ]
        for when, units, summary in cases:
            with self.subTest(when=when):
                self.sim.control("silent %s" % ("on" if units == 0 else "off"))
                if os.path.exists(self.audit):
                    os.unlink(self.audit)
                stops = self.commands().count("*stop")
                station = self.start_station()
                if units:
                    self.wait_records(units)
                else:
                    # Past its start-up (a Ctrl-C there ends it as interrupted), polling the silent line; on a
                    # loaded machine that took over 2 s.
                    self.sim.wait_commands(lambda cs: sum(1 for _, c in cs if c == "*stop") >= stops + 2, 30,
                                           what="the station polling the line")
                time.sleep(2)
                status, out, err = self.interrupt(station)
                self.assertEqual(status, DONE, err)
                self.assertEqual(self.summary(out)[-1], summary)
                self.assertEqual(len(self.records()), units)
                self.assertEqual(len(self.summary(out)), units + 1)
        self.assertEqual(self.settings_sent(), GOLDEN_BATCH)

    def test_ctrl_c_during_a_unit_finishes_the_command_and_records_it_interrupted(self):
        station = self.start_station()
        self.sim.wait_commands(lambda cs: any(c == GOLDEN_BATCH[0] for _, c in cs), 60, what="the first setting")
        status, out, err = self.interrupt(station)
        self.assertEqual(status, INTERRUPTED, err)
        time.sleep(1.0)
        self.assertIn(GOLDEN_BATCH[0], self.settings_sent())
        self.assertLessEqual(len(self.settings_sent()), 2, "at most the command being written when Ctrl-C came")
        [record] = self.records()
        self.assert_record(record, "TV-4410", DEFAULT_SETTINGS, None, "interrupted")
        self.assertIn("the station was stopped during the write: sent C-NC", record["why"])
        self.assertEqual(self.summary(out)[-1], "station: 0 passed, 0 failed, 0 errors, 1 interrupted")
        self.assert_nothing_garbled_sent()


class StationRefusalTests(StationTestCase):
    def assert_port_never_opened(self):
        self.assertEqual(self.commands(), [])
        self.assertNotIn("open", [e.get("event") for e in self.sim.events()])

    def test_an_unusable_log_fails_before_the_port_is_opened(self):
        for log in (self.dir, os.path.join(self.dir, "missing", "audit.jsonl")):
            with self.subTest(log=log):
                result = self.torvactl("station", "--from", self.golden, "--log", log)
                self.assertEqual(result.returncode, FAILED, result.stderr)
                self.assertIn("audit log", result.stderr)
                self.assertEqual(result.stdout, "")
        self.assert_port_never_opened()

    def test_more_boxes_than_a_station_serves_are_refused_before_any_port(self):
        # The simulator's box first: a station that took them would open it.
        boxes = [self.sim.link] + [os.path.join(self.dir, "box%d" % i) for i in range(2, 34)]
        config = os.path.join(self.dir, "station.toml")
        with open(config, "w") as f:
            f.write('from = "%s"\nlog = "%s"\n[boxes]\n' % (self.golden, self.audit))
            f.writelines('b%02d = "%s"\n' % (i + 1, box) for i, box in enumerate(boxes))
        on_the_command_line = ["station", "--from", self.golden, "--log", self.audit]
        for box in boxes:
            on_the_command_line += ["--device", box]
        for args in (on_the_command_line, ["station", "--config", config]):
            with self.subTest(args=args[:2]):
                result = self.torvactl(*args, device=False, timeout=20)
                self.assertEqual(result.returncode, USAGE, result.stderr)
                self.assertIn("at most 32 boxes at one station (got 33)", result.stderr)
        self.assertFalse(os.path.exists(self.audit))
        self.assert_port_never_opened()

    def test_a_golden_file_must_give_every_setting(self):
        for missing in ("speed_p", "reversing"):
            for golden in ({k: v for k, v in GOLDEN.items() if k != missing}, dict(GOLDEN, **{missing: None})):
                with self.subTest(golden=golden):
                    with open(self.golden, "w") as f:
                        json.dump(golden, f)
                    result = self.torvactl("station", "--from", self.golden, "--log", self.audit)
                    self.assertEqual(result.returncode, USAGE, result.stderr)
                    self.assertIn(missing, result.stderr)
        self.assertFalse(os.path.exists(self.audit))
        self.assert_port_never_opened()


if __name__ == "__main__":
    main()
