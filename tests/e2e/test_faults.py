"""A controller that misbehaves, through the simulator's fault injection, and a line that goes away: the program
stays alive and answers clicks, gets back in step once the controller answers properly again (the "*stop"
cadence returns to every tenth tick), and never puts a setting on the wire that the test did not ask for."""

import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from technician import (Technician, after_next_reply, all_settings_sent, lost_settings,  # noqa: E402
                        settings_of, stop_times)
from torva_facts import RADIO_COMMANDS, READ_QUERIES, STOP  # noqa: E402

RIG = None


def window_values(snapshot):
    return snapshot["nc"], snapshot["n"], snapshot["p"], snapshot["checked"]


class LinkFaultTests(unittest.TestCase):
    """One program and one simulator for all faults, one after the other. Each test asks for its settings
    through `click_radio`, which records them; the wire (received and thrown away) must hold exactly those."""

    @classmethod
    def setUpClass(cls):
        cls.sim = RIG.start_sim("faults")
        RIG.prefix.list_box()
        RIG.start_program("faults")
        RIG.main_window()
        cls.sim.wait_commands(lambda c: len(harness.times_of(c, STOP)) >= 6, 60, what="link in step")
        cls.tech = Technician(RIG)
        cls.asked = []
        # "*stop" comes every tenth tick while the link is in step, every fifth while it is not.
        cls.synced_gap = harness.median(harness.gaps(stop_times(cls.sim))[2:])
        harness.log("in step: \"*stop\" every %.2f s" % cls.synced_gap)

    @classmethod
    def tearDownClass(cls):
        RIG.stop_program()
        RIG.stop_sim()

    def click_radio(self, name):
        clicked = time.monotonic()
        self.tech.click_radio(name)
        self.asked.append(RADIO_COMMANDS[name])
        return clicked

    def assert_responsive(self, name="cw"):
        """The window answers the probe and a click still puts its command on the wire."""
        self.assertTrue(RIG.program.running(), "program alive")
        self.assertTrue(RIG.probe.window()["found"], "window answers")
        clicked = self.click_radio(name)
        self.sim.wait_commands(lambda c: RADIO_COMMANDS[name] in settings_of(c, clicked), 5,
                               what="the click's command")

    def wait_back_in_step(self, since, timeout=30):
        """Waits until two "*stop" gaps in a row after `since` are the in-step ones; returns the gaps."""
        def in_step():
            found = harness.gaps(stop_times(self.sim, since))
            return found if len(found) >= 2 and min(found[-2:]) > 0.75 * self.synced_gap else None
        return harness.wait_until(in_step, timeout, interval=0.2, what="\"*stop\" back to every tenth tick")

    def assert_nothing_unasked(self):
        self.assertEqual(all_settings_sent(self.sim), self.asked, "settings on the wire, in order")
        self.assertEqual(self.sim.unknown_bytes(), [], "bytes that are no command")

    def recover_and_check(self, since, radio="cw"):
        self.sim.control("clear")
        self.wait_back_in_step(since)
        self.assert_responsive(radio)
        self.assert_nothing_unasked()

    def next_cadence_reply(self):
        """Waits for a fresh "ok" to the link check, so that the next reply is a known one."""
        after_next_reply(self.sim, timeout=self.synced_gap * 3)

    def test_silence_in_the_middle_of_a_read_back(self):
        self.next_cadence_reply()
        # Replies from now: "ok" to the button's "*stop", then "*dir?", "*rmd?", "*info": that one is lost.
        self.sim.control("drop 4")
        clicked = time.monotonic()
        self.tech.press_read()
        self.wait_back_in_step(clicked)
        sent = [c for t, c in self.sim.commands() if t > clicked]
        queries = [c for c in sent if c != STOP]
        dropped = [e for e in self.sim.events() if e.get("event") == "fault" and e["t"] > clicked]
        self.assertTrue(dropped, "the simulator dropped a reply")
        # The chain waits for the lost reply and asks nothing more: the queries are a beginning of the chain.
        self.assertEqual(queries, READ_QUERIES[:len(queries)], "queries after the click")
        self.assertLess(len(queries), len(READ_QUERIES), "the chain stopped")
        snapshot = self.tech.snapshot()
        self.assertEqual((snapshot["nc"], snapshot["n"], snapshot["p"]), ("", "", ""), "speeds not reached")
        RIG.screenshot("read-back-cut", self.tech.window)
        self.recover_and_check(clicked)
        # Once answered again, a read-back runs to its end.
        clicked = time.monotonic()
        self.tech.press_read()
        self.sim.wait_commands(lambda c: "*spp?" in [x for t, x in c if t > clicked], 30, what="a full read-back")
        time.sleep(1.0)
        self.assertEqual(self.tech.snapshot()["nc"], str(self.sim.state()["speed_nc"]))
        self.assert_nothing_unasked()

    def test_noise_before_a_reply(self):
        for count in (5, 40):
            with self.subTest(noise=count):
                self.next_cadence_reply()
                self.sim.control("noise %d" % count)
                since = time.monotonic()
                noisy = harness.wait_until(
                    lambda: [e for e in self.sim.events() if e.get("event") == "reply" and e["t"] > since
                             and e.get("fault") == "noise"], 10, what="the noisy reply")[0]
                if count > 10:
                    # More than ten characters in one line: the program asks for a stop at once.
                    self.assertTrue([t for t in stop_times(self.sim, noisy["t_first"])
                                     if t < noisy["t"] + 0.8], "\"*stop\" right after the over-long line")
                self.recover_and_check(since, "ccw" if count > 10 else "cw")

    def test_over_long_line(self):
        self.next_cadence_reply()
        self.sim.control("long")
        since = time.monotonic()
        long_reply = harness.wait_until(
            lambda: [e for e in self.sim.events() if e.get("event") == "reply" and e["t"] > since
                     and e.get("fault") == "long"], 10, what="the over-long reply")[0]
        self.assertTrue([t for t in stop_times(self.sim, long_reply["t_first"]) if t < long_reply["t"] + 0.8],
                        "\"*stop\" when the 11th character arrives")
        self.recover_and_check(since)

    def test_upper_case_ok(self):
        self.sim.control("upper-ok on")
        since = time.monotonic()
        time.sleep(self.synced_gap * 5)
        during = harness.gaps(stop_times(self.sim, since))[1:]
        self.assertLess(harness.median(during), 0.75 * self.synced_gap, "\"OK\" is no answer: every fifth tick")
        self.assert_responsive("ccw")
        self.sim.control("upper-ok off")
        self.recover_and_check(time.monotonic())

    def test_stale_reply(self):
        for text in ("1500", "ok", ""):
            with self.subTest(stale=text):
                since = time.monotonic()
                self.sim.control("stale %s" % text)
                time.sleep(self.synced_gap)
                self.recover_and_check(since)
        with self.subTest(stale="during a read-back"):
            # Taken as the awaited reply: the values may come out shifted, but nothing goes back.
            self.next_cadence_reply()
            since = time.monotonic()
            self.tech.press_read()
            self.sim.wait_commands(lambda c: "*info" in [x for t, x in c if t > since], 10, what="the chain")
            self.sim.control("stale 77")
            self.recover_and_check(since)
            again = time.monotonic()
            self.tech.press_read()
            self.sim.wait_commands(lambda c: "*spp?" in [x for t, x in c if t > again], 30, what="a read-back")
            time.sleep(1.0)
            self.assertEqual(self.tech.snapshot()["p"], str(self.sim.state()["speed_p"]), "read right once more")

    def test_unplugged_for_a_while(self):
        since = time.monotonic()
        self.sim.control("unplug 3")
        time.sleep(1.0)
        # A click while the line is gone: its command is lost on the way, as on a pulled cable.
        self.click_radio("timed_nc")
        harness.wait_until(lambda: [e for e in self.sim.events() if e.get("event") == "fault"
                                    and e.get("phase") == "end"], 10, what="the line back")
        self.recover_and_check(since)
        self.assertIn(RADIO_COMMANDS["timed_nc"], lost_settings(self.sim) + settings_of(self.sim.commands()))


# A press lost to the silence rule is one in eleven; three lost in a row would be a fault.
PRESSES_ON_A_DEAD_LINE = 3


class HangUpTests(unittest.TestCase):
    """The simulator's process dies and its pty closes under the program: the program stays up and answers,
    and nothing brings it back to a new device by itself."""

    def tearDown(self):
        RIG.stop_program()
        RIG.stop_sim()

    def test_simulator_killed(self):
        sim = RIG.start_sim("hang-up")
        RIG.prefix.list_box()
        program = RIG.start_program("hang-up")
        RIG.main_window()
        sim.wait_commands(lambda c: len(harness.times_of(c, STOP)) >= 3, 60, what="link in step")
        tech = Technician(RIG)
        tech.press_read()
        sim.wait_commands(lambda c: "*spp?" in [x for _, x in c], 30, what="a read-back")
        time.sleep(1.0)
        before = tech.snapshot()
        self.assertEqual(settings_of(sim.commands()), [], "nothing but the link and the read-back")

        # No CPU figure here: after the hang-up Wine itself polls the pty at 30-75 % of a core, too close
        # to a spin's whole core for a bound that holds; ./bench prints the figure.
        os.kill(sim.popen.pid, signal.SIGKILL)
        sim.popen.wait(timeout=5)
        time.sleep(1.0)

        self.assertTrue(program.running(), "alive after the hang-up")
        tech.click_radio("ccw")
        tech.enter_speed("nc", "2000")
        tech.click_edit("n")
        # "Read motor" empties the fields and buttons and has no replies to fill them with. On a dead line
        # the silence rule sends the machine back to sync on every eleventh tick, whatever it was doing:
        # a press whose next tick is that one is taken back before it empties anything. So a press that
        # leaves the window as it was is made again; three in a row would mean the read-back is broken.
        empty = ("", "", "", set())
        for press in range(1, PRESSES_ON_A_DEAD_LINE + 1):
            tech.press_read()
            try:
                # On a busy machine the clicks take a while to be handled.
                harness.wait_until(lambda: window_values(tech.snapshot()) == empty, 10, interval=0.5,
                                   what="the fields emptied")
                break
            except harness.HarnessError:
                harness.log("press %d of Read motor left the window as it was" % press)
        self.assertTrue(program.running(), "alive after clicks")
        after = tech.snapshot()
        self.assertEqual(window_values(after), empty,
                         "window after a read-back on a dead line (before: %s)" % before)
        RIG.screenshot("after-hang-up", tech.window)

        # A new controller on the same link is not picked up: the program still holds the closed line.
        fresh = RIG.start_sim("after-hang-up")
        time.sleep(3.0)
        self.assertEqual(fresh.commands(), [], "nothing reaches a new device without a restart")
        self.assertTrue(program.running())
        self.assertTrue(RIG.probe.window()["found"], "window answers")


if __name__ == "__main__":
    harness.suite_main()
