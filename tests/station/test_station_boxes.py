#!/usr/bin/env python3
"""Several programming boxes at one station, one simulator behind each: units swapped on each box at its own
moments, a box's simulator stopped and started again while the others go on, Ctrl-C between and during units,
and what the operator sees on a terminal and in a pipe.

    test_station_boxes.py --torvactl PATH --sim PATH [unittest arguments]
"""

import json
import os
import pty
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
import torvactl_fixture as fixture  # noqa: E402
from torvactl_fixture import DONE, INTERRUPTED, GOLDEN, GOLDEN_BATCH, take_line_priority, wine_rig  # noqa: E402

# A signal ends the station within this, however its screen is. The build as shipped takes well under the 2 s
# the manual gives; this one runs under a sanitizer beside other suites, where 2.2 s was seen. It runs at a
# line's priority: at the host tests' nice 15, starved by the Wine suites, 5.3 s was. A screen that held the
# run would hold it for good.
SIGNAL_TO_EXIT_SECS = 4.0


class BoxesTestCase(unittest.TestCase):
    boxes = 4

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="torvactl-boxes-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.sims = [self.start_sim(i) for i in range(self.boxes)]
        for i, sim in enumerate(self.sims):
            sim.control("set id " + self.first_unit(i))
        self.golden = os.path.join(self.dir, "golden.json")
        with open(self.golden, "w") as f:
            json.dump(GOLDEN, f)
        self.audit = os.path.join(self.dir, "audit.jsonl")

    @staticmethod
    def first_unit(i):
        return "TV-%s1" % "ABCDEFGH"[i]

    def start_sim(self, i):
        sim = wine_rig.Simulator(fixture.SIM, os.path.join(self.dir, "sim%d" % i), os.path.join(self.dir, "box%d" % i),
                                 fixture.FAST_LINE)
        sim.start()
        self.addCleanup(sim.stop)
        return sim

    def station_command(self):
        command = [fixture.TORVACTL, "station", "--from", self.golden, "--log", self.audit]
        for sim in self.sims:
            command += ["--device", sim.link]
        return command

    def start_station(self):
        process = subprocess.Popen(self.station_command(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        return process

    def records(self):
        return fixture.audit_records(self.audit)

    def records_of(self, sim):
        return [r for r in self.records() if r["device"] == sim.link]

    def wait_records(self, sim, count, timeout=90):
        wine_rig.wait_until(lambda: len(self.records_of(sim)) >= count, timeout,
                            what="%d records of %s" % (count, sim.link))

    def batches(self, sim):
        return [c for _, c in sim.commands() if len(c) == 9]

    def interrupt(self, process):
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=60)
        return process.returncode, out, err


class FourBoxesTests(BoxesTestCase):
    def test_units_swapped_at_different_moments_are_each_programmed_and_recorded_once(self):
        station = self.start_station()

        def second_unit(i, sim):
            self.wait_records(sim, 1)
            time.sleep(0.7 * i)
            sim.control("unplug 3")
            sim.control("set id TV-%s2" % "ABCD"[i])
            sim.control("set speed-nc 2%d00" % i)

        swappers = [threading.Thread(target=second_unit, args=(i, sim)) for i, sim in enumerate(self.sims)]
        for thread in swappers:
            thread.start()
        for thread in swappers:
            thread.join()
        for sim in self.sims:
            self.wait_records(sim, 2)
        time.sleep(2)
        status, out, err = self.interrupt(station)
        self.assertEqual(status, DONE, err)
        for i, sim in enumerate(self.sims):
            records = self.records_of(sim)
            self.assertEqual([r["idnum"] for r in records], ["TV-%s1" % "ABCD"[i], "TV-%s2" % "ABCD"[i]])
            self.assertEqual([r["result"] for r in records], ["pass", "pass"])
            self.assertEqual(self.batches(sim), GOLDEN_BATCH * 2, sim.link)
        self.assertEqual(len(self.records()), 8)
        # Not a terminal: each unit's line starts with its box, then a summary per box and in total.
        lines = fixture.summary_lines(out, self.audit)
        unit_lines = [line for line in lines if not line.startswith("station: ")]
        self.assertEqual(len(unit_lines), 8, out)
        for line in unit_lines:
            device = line.split("  ")[0]
            self.assertIn(device, [sim.link for sim in self.sims], line)
        for sim in self.sims:
            self.assertIn("station: %s: 2 passed, 0 failed, 0 errors" % sim.link, lines)
        self.assertEqual(lines[-1], "station: in total 8 passed, 0 failed, 0 errors")
        served, rest = fixture.served_lines(err)
        self.assertEqual(served[1:5], ["torvactl: box: %s" % sim.link for sim in self.sims])
        for line in rest:
            self.assertTrue(any(line.startswith("torvactl: %s: " % sim.link) for sim in self.sims)
                            or line == "torvactl: interrupted", line)

    def test_a_box_whose_simulator_stops_and_starts_again_never_stops_the_others(self):
        station = self.start_station()
        for sim in self.sims:
            self.wait_records(sim, 1)
        gone = self.sims[1]
        gone.stop()
        # The other boxes take new units while the box is away.
        for i in (0, 2, 3):
            self.sims[i].control("unplug 3")
            self.sims[i].control("set id TV-%s2" % "ABCD"[i])
        for i in (0, 2, 3):
            self.wait_records(self.sims[i], 2)
        back = wine_rig.Simulator(fixture.SIM, os.path.join(self.dir, "sim1b"), gone.link, ["--id", "TV-B2"])
        back.start()
        self.addCleanup(back.stop)
        wine_rig.wait_until(lambda: len(self.records_of(gone)) >= 2, 90, what="a unit on the box that came back")
        status, out, err = self.interrupt(station)
        self.assertEqual(status, DONE, err)
        self.assertIn("torvactl: %s: the programming box on %s went away" % (gone.link, gone.link), err)
        self.assertIn("is back", err)
        self.assertEqual([r["idnum"] for r in self.records_of(gone)], ["TV-B1", "TV-B2"])
        self.assertEqual(self.batches(back), GOLDEN_BATCH)
        self.assertEqual(len(self.records()), 8)


class BoxesInterruptTests(BoxesTestCase):
    boxes = 2

    def test_ctrl_c_between_units_ends_every_box_with_its_summary(self):
        station = self.start_station()
        for sim in self.sims:
            self.wait_records(sim, 1)
        time.sleep(1.5)
        status, out, err = self.interrupt(station)
        self.assertEqual(status, DONE, err)
        self.assertEqual(fixture.summary_lines(out, self.audit)[-3:],
                         ["station: %s: 1 passed, 0 failed, 0 errors" % self.sims[0].link,
                          "station: %s: 1 passed, 0 failed, 0 errors" % self.sims[1].link,
                          "station: in total 2 passed, 0 failed, 0 errors"])

    def test_ctrl_c_during_units_finishes_each_command_and_records_each_unit_interrupted(self):
        station = self.start_station()
        for sim in self.sims:
            sim.wait_commands(lambda cs: any(c == GOLDEN_BATCH[0] for _, c in cs), 60, what="a first setting")
        status, out, err = self.interrupt(station)
        self.assertEqual(status, INTERRUPTED, err)
        records = self.records()
        self.assertEqual(sorted(r["device"] for r in records), sorted(sim.link for sim in self.sims))
        for record in records:
            self.assertEqual(record["result"], "interrupted")
            self.assertIn("during the write: sent C-NC", record["why"])
        time.sleep(1.0)
        for sim in self.sims:
            self.assertLessEqual(len(self.batches(sim)), 2, "at most the command in flight after the first")
            self.assertEqual([e for e in sim.events() if e.get("event") in ("rejected", "unknown", "junk")], [])
        self.assertEqual(fixture.summary_lines(out, self.audit)[-1],
                         "station: in total 0 passed, 0 failed, 0 errors, 2 interrupted")


class CountTests(BoxesTestCase):
    boxes = 2

    def test_the_station_ends_after_exactly_the_count_of_passes(self):
        station = subprocess.Popen(self.station_command() + ["--count", "3"], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: station.poll() is None and station.kill())
        for sim in self.sims:
            self.wait_records(sim, 1)
        # A next unit on both boxes at once, with one place left: one is programmed, the other never is.
        for i, sim in enumerate(self.sims):
            sim.control("unplug 3")
            sim.control("set id TV-%s2" % "AB"[i])
        out, err = station.communicate(timeout=120)
        self.assertEqual(station.returncode, DONE, err)
        self.assertEqual([r["result"] for r in self.records()], ["pass"] * 3)
        self.assertEqual(sum(len(self.batches(sim)) for sim in self.sims), 3 * len(GOLDEN_BATCH))
        self.assertEqual(fixture.summary_lines(out, self.audit)[-1], "station: in total 3 passed, 0 failed, 0 errors")
        self.assertIn("the count is met", err)


class OnATerminal:
    """The station in a tmux terminal of its own."""

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket] + list(args), capture_output=True, text=True, check=True)

    def screen(self, escapes=False, history=False):
        """The terminal's lines; with escapes, its colours too, and each wrapped line joined; with history, the
        lines scrolled off its top too."""
        return self.tmux("capture-pane", "-p", *(["-e", "-J"] if escapes else []), *(["-S", "-"] if history else []),
                         "-t", "station").stdout

    def start_in_a_terminal(self, until, what, width=120, height=30, timeout=90):
        self.socket = "torva-%d" % os.getpid()
        self.addCleanup(lambda: subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True))
        command = " ".join("'%s'" % part for part in self.station_command())
        self.tmux("new-session", "-d", "-s", "station", "-x", str(width), "-y", str(height),
                  "TERM=xterm " + command + "; sleep 60")
        wine_rig.wait_until(lambda: until in self.screen(), timeout, what=what)


class BoxesScreenTests(OnATerminal, BoxesTestCase):
    boxes = 2

    def start_in_a_terminal_until_both_units_pass(self, totals="total: 2 passed"):
        self.start_in_a_terminal(totals, "both units in the table")

    @staticmethod
    def identity_reads(sim):
        return [c for _, c in sim.commands()].count("*info")

    def steps_shown(self):
        """Each box's (step, seconds) as its table row shows them now."""
        rows = [re.match(r"^.{28} (.{15}) .{12} +(\d+)  ", line) for line in self.screen().splitlines()]
        return [(row.group(1).strip(), int(row.group(2))) for row in rows if row]

    def test_a_terminal_shows_a_live_table_with_a_row_per_box_and_the_totals(self):
        self.start_in_a_terminal_until_both_units_pass()
        shown = self.screen()
        lines = shown.splitlines()
        header = [i for i, line in enumerate(lines) if line.startswith("box ")]
        self.assertEqual(len(header), 1, "the table is redrawn in place, not repeated:\n" + shown)
        rows = lines[header[0] + 1:header[0] + 3]
        for row, sim in zip(rows, self.sims):
            self.assertTrue(row.startswith(sim.link[-28:]) or row.startswith("..."), shown)
            self.assertIn("remove the unit", row)
            self.assertIn("pass TV-", row)
        self.assertEqual(lines[header[0] + 3], "total: 2 passed, 0 failed, 0 errors, 0 interrupted on 2 boxes")
        # The unit lines scroll above the table.
        self.assertEqual(sum(1 for line in lines[:header[0]] if "  pass" in line), 2, shown)
        self.tmux("send-keys", "-t", "station", "C-c")
        wine_rig.wait_until(lambda: "station: in total 2 passed" in self.screen(), 30, what="the summary")

    def test_a_failed_unit_is_marked_so_it_is_never_taken_for_a_pass(self):
        self.sims[1].control("ignore speed-n")
        self.start_in_a_terminal_until_both_units_pass("total: 1 passed, 1 failed")
        red = re.compile(r"\x1b\[(?:[0-9]*;)*31(?:;[0-9]*)*m")
        rows = {}
        for line in self.screen(escapes=True).splitlines():
            plain = re.sub(r"\x1b\[[0-9;]*m", "", line)
            for sim in self.sims:
                if plain.startswith(sim.link[-28:]) or plain.startswith("..." + sim.link[-25:]):
                    rows[sim.link] = (plain, line)
        passed, failed = rows[self.sims[0].link], rows[self.sims[1].link]
        self.assertRegex(failed[0], r" remove the unit: failed +TV-B1 ")
        self.assertRegex(failed[1], red, "the failed unit's row is not in red")
        self.assertRegex(passed[0], r" remove the unit +TV-A1 ")
        self.assertNotRegex(passed[1], red)
        # Its line above the table is red too.
        self.assertTrue(any(red.search(line) and "  fail: C-N" in line
                            for line in self.screen(escapes=True).splitlines()), self.screen(escapes=True))

    def test_a_unit_with_its_verdict_stays_to_be_removed_through_its_re_checks(self):
        self.start_in_a_terminal_until_both_units_pass()
        reads = [self.identity_reads(sim) for sim in self.sims]
        # A unit that stays is read again every 5 s: two re-checks on each box.
        seen = []
        deadline = time.monotonic() + 12
        while time.monotonic() < deadline:
            seen.append(self.steps_shown())
            time.sleep(0.2)
        for i, sim in enumerate(self.sims):
            self.assertGreater(self.identity_reads(sim), reads[i], "no re-check was watched")
            shown = [rows[i] for rows in seen if len(rows) == self.boxes]
            self.assertEqual({step for step, _ in shown}, {"remove the unit"}, shown)
            seconds = [secs for _, secs in shown]
            self.assertEqual(seconds, sorted(seconds), "counted since the verdict, never started again")
            self.assertGreaterEqual(seconds[-1], 12)


class ThirtyTwoBoxesTests(OnATerminal, BoxesTestCase):
    """As many boxes as a station serves, on a terminal of 24 lines, which their table does not fit."""
    boxes = 32

    @staticmethod
    def first_unit(i):
        return "TV-%02d-1" % (i + 1)

    def test_each_unit_is_recorded_once_with_its_box_and_the_table_is_redrawn_in_place(self):
        self.start_in_a_terminal("total: 32 passed", "a unit passed on every box", width=100, height=24,
                                 timeout=240)
        recorded = {sim.link: len(sim.commands()) for sim in self.sims}
        # Each unit sits on its box and is read again: it is never programmed or recorded twice.
        for sim in self.sims:
            sim.wait_commands(lambda cs, seen=recorded[sim.link]: "*info" in [c for _, c in cs[seen:]], 60,
                              what="a unit read again on %s" % sim.link)
        shown = self.screen(history=True)
        self.tmux("send-keys", "-t", "station", "C-c")
        wine_rig.wait_until(lambda: "station: in total 32 passed" in self.screen(history=True), 60,
                            what="the summary")
        self.assertEqual(sorted((r["device"], r["idnum"], r["result"]) for r in self.records()),
                         sorted((sim.link, self.first_unit(i), "pass") for i, sim in enumerate(self.sims)))
        for sim in self.sims:
            self.assertEqual(self.batches(sim), GOLDEN_BATCH, sim.link)
        # The table took 22 of the terminal's 24 lines, its last box rows summed up in one line, and each redraw
        # took the place of the last: none was left above it.
        lines = shown.rstrip("\n").splitlines()
        headers = [i for i, line in enumerate(lines) if line.startswith("box ")]
        self.assertEqual(len(headers), 1, shown)
        self.assertEqual(len(lines) - headers[0], 22, shown)
        self.assertRegex(lines[-2], r"^\+ \d+ boxes off screen: \d+ remove the unit$")
        self.assertEqual(lines[-1], "total: 32 passed, 0 failed, 0 errors, 0 interrupted on 32 boxes")
        # Its last picture, above the summary, has every box (each named by its path's last 25 characters).
        final = self.screen(history=True).splitlines()
        for sim in self.sims:
            self.assertTrue(any(line.startswith("..." + sim.link[-25:] + " ") for line in final), sim.link)


class StalledScreenTests(BoxesTestCase):
    """stdout and stderr on a terminal nobody reads: its buffer is full before the station starts."""
    boxes = 2

    def start_on_a_stalled_terminal(self):
        self.master, slave = pty.openpty()
        self.addCleanup(os.close, self.master)
        filler = os.open(os.ttyname(slave), os.O_WRONLY | os.O_NONBLOCK | os.O_NOCTTY)
        self.filled = 0
        try:
            while True:
                self.filled += os.write(filler, b"." * 4096)
        except BlockingIOError:
            pass
        os.close(filler)
        self.shown = b""
        process = subprocess.Popen(self.station_command(), stdin=subprocess.DEVNULL, stdout=slave, stderr=slave,
                                   env=dict(os.environ, TERM="xterm"))
        os.close(slave)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        return process

    def read_terminal(self, until, timeout=30):
        """Drains the terminal until what the station showed on it holds until."""
        deadline = time.monotonic() + timeout
        while until.encode() not in self.shown[self.filled:] and time.monotonic() < deadline:
            try:
                self.shown += os.read(self.master, 65536)
            except BlockingIOError:
                time.sleep(0.1)
            except OSError:  # the station has ended and everything was read
                break
        return self.shown[self.filled:].decode(errors="replace")

    def serve_a_unit_on_each_box_then_a_second_on_the_last(self):
        for sim in self.sims:
            self.wait_records(sim, 1, timeout=60)
        self.sims[1].control("unplug 5")
        self.sims[1].control("set id TV-B2")
        self.wait_records(self.sims[1], 2, timeout=60)

    def test_no_box_waits_on_it_and_a_signal_still_ends_the_run(self):
        take_line_priority()
        station = self.start_on_a_stalled_terminal()
        self.serve_a_unit_on_each_box_then_a_second_on_the_last()
        time.sleep(1.0)
        signalled = time.monotonic()
        station.send_signal(signal.SIGTERM)
        station.wait(timeout=30)
        took = time.monotonic() - signalled
        print("from the signal to the exit: %.2f s" % took, file=sys.stderr)
        self.assertLess(took, SIGNAL_TO_EXIT_SECS)
        # The summary never reached the screen: the run was cut short, and its records are all in the log.
        self.assertEqual(station.returncode, INTERRUPTED)
        self.assertEqual(sorted((r["idnum"], r["result"]) for r in self.records()),
                         [("TV-A1", "pass"), ("TV-B1", "pass"), ("TV-B2", "pass")])

    def test_unit_lines_held_while_it_is_stalled_all_appear_once_it_is_read(self):
        station = self.start_on_a_stalled_terminal()
        os.set_blocking(self.master, False)
        self.serve_a_unit_on_each_box_then_a_second_on_the_last()
        self.read_terminal("total: 3 passed")
        station.send_signal(signal.SIGINT)
        self.assertEqual(station.wait(timeout=30), DONE)
        shown = self.read_terminal("station: in total 3 passed")
        unit_lines = [line for line in shown.splitlines() if "  before " in line]
        self.assertEqual(sorted(line.split("  ")[2].split()[0] for line in unit_lines), ["TV-A1", "TV-B1", "TV-B2"],
                         shown)


if __name__ == "__main__":
    fixture.main()
