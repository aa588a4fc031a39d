"""Start-up and shut-down of torva.exe under Wine, checked on the wire (the simulator's log),
through the probe (Win32 state from inside) and on screen (screenshots kept for a person)."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import gaps, median, times_of  # noqa: E402
from torva_facts import (CONTROLS, NO_BOX_TEXT, NO_MAP_TEXT, NO_STATE_TEXT, PORT_BUSY_TEXT, STOP,  # noqa: E402
                         WAKE, WINDOW_TITLE)

RIG = None


def local_ticks(gaps_, ticks_per_gap):
    """The tick around each gap: the median of that gap and its neighbours, over `ticks_per_gap`. A loaded
    machine stretches Wine's ticks as the run goes on, so a tick measured over the whole run would misjudge
    the gaps at either end."""
    return [median(gaps_[max(0, i - 1):i + 2]) / ticks_per_gap for i in range(len(gaps_))]


def stop_gaps_after(commands, start_time, skip=0):
    """Gaps between the "*stop" commands sent after start_time, leaving out the first `skip` gaps."""
    stops = [t for t in times_of(commands, STOP) if t >= start_time]
    return gaps(stops)[skip:]


class StartupWireTests(unittest.TestCase):
    """What the controller receives from start-up on. Ticks last at least 102 ms under Wine (the empty
    read's time-out) and longer on a loaded machine, so each test measures the tick in the same program
    run, from the five-tick cadence, and holds the other cadences to it in ticks."""

    def setUp(self):
        self.program = None

    def tearDown(self):
        RIG.stop_program()
        RIG.stop_sim()

    def start(self, name, *sim_args):
        sim = RIG.start_sim(name, *sim_args)
        RIG.prefix.list_box()
        self.program = RIG.start_program(name)
        self.window = RIG.main_window()
        return sim

    def stop_gaps_from(self, sim, since, count, skip):
        """Waits for `count` "*stop" sent after `since`; returns their gaps, leaving out the first `skip`,
        which may span the change of the controller's behaviour."""
        sim.wait_commands(lambda c: len([t for t in times_of(c, STOP) if t > since]) >= count, 60,
                          what="%d \"*stop\" after %.1f" % (count, since))
        self.assertTrue(self.program.running(), "program ended on its own")
        self.assertEqual(sim.unknown_bytes(), [], "bytes that are no command")
        return stop_gaps_after(sim.commands(), since + 1e-6, skip)

    def test_start_up_sequence_then_stop_every_fifth_tick_when_silent(self):
        sim = self.start("silent-fast", "--silent", "--fast")
        silent_gaps = self.stop_gaps_from(sim, 0, 6, skip=0)
        tick = median(silent_gaps) / 5
        RIG.screenshot("wire-running", self.window)

        commands = sim.commands()
        names = [c for _, c in commands]
        self.assertEqual(names[:3], [WAKE, WAKE, STOP], "start-up sequence")
        self.assertEqual(set(names[3:]), {STOP}, "only \"*stop\" after start-up")
        # Wake-up at start, again on the first tick, the first "*stop" on the second tick. The simulator logs
        # each when it arrives, and a loaded machine once delivered the first 26 ms late, so a gap shows the
        # tick between them (two sent at once arrive together) with half a tick's leeway.
        for label, gap in (("*3WIR to *3WIR", commands[1][0] - commands[0][0]),
                           ("*3WIR to first *stop", commands[2][0] - commands[1][0])):
            self.assertGreaterEqual(gap, 0.05, label)
            self.assertLess(gap, 2.5 * tick, "%s: about one tick (tick %.3f s)" % (label, tick))
        self.assertGreaterEqual(min(silent_gaps), 5 * 0.095, "five ticks of at least ~100 ms each")
        for gap, local_tick in zip(silent_gaps, local_ticks(silent_gaps, 5)):
            self.assertAlmostEqual(gap / local_tick, 5, delta=1.2, msg="every fifth tick: %s" % silent_gaps)

    def test_answered_stop_every_tenth_tick_and_still_after_silence(self):
        # Paced: an unpaced simulator may answer before the program has purged its input.
        # Paced log times trail the arrival by a constant on an idle line; the first "*stop" queues
        # behind the two wake-ups, so its gap is left out.
        sim = self.start("silent-ok-silent", "--silent")
        tick = median(self.stop_gaps_from(sim, 0, 6, skip=1)) / 5

        # Ten ticks, or eleven when a paced reply completes a tick late; ticks that read a reply also
        # last longer than silent ones, so this counts somewhat more silent ticks.
        answering = time.monotonic()
        sim.control("silent off")
        answered_gaps = self.stop_gaps_from(sim, answering, 6, skip=1)
        self.assertGreaterEqual(median(answered_gaps) / tick, 7.5,
                                "every tenth tick once answered (tick %.3f s, gaps %s)" % (tick, answered_gaps))
        self.assertLessEqual(median(answered_gaps) / tick, 14, "gaps %s" % answered_gaps)
        replies = [e for e in sim.events() if e.get("event") == "reply" and e.get("t", 0) > answering]
        self.assertGreaterEqual(len(replies), 5, "the simulator answered")

        # Silent again after an "ok": the last line still reads "ok", so the slow cadence stays.
        silenced = time.monotonic()
        sim.control("silent on")
        after_gaps = self.stop_gaps_from(sim, silenced, 6, skip=1)
        self.assertGreaterEqual(median(after_gaps) / tick, 7.5,
                                "about every tenth tick after silence (tick %.3f s, gaps %s)" % (tick, after_gaps))
        self.assertLessEqual(median(after_gaps) / tick, 14, "gaps %s" % after_gaps)

    def test_answer_other_than_exact_ok_keeps_fast_cadence(self):
        # Each cadence judged by its shortest gap, over a few of them: a loaded machine stretched one run's
        # gaps of five ticks to 0.72-1.92 s while the next run's ten ticks took 1.34-1.41 s, and the medians
        # then came out 1.3 times apart. Load lengthens gaps; the shortest of each is the closest to its ticks.
        sim = self.start("upper-ok", "--upper-ok")
        upper_gaps = self.stop_gaps_from(sim, 0, 9, skip=1)
        self.assertGreaterEqual(min(upper_gaps), 5 * 0.095, "five ticks of at least ~100 ms each")

        lower = time.monotonic()
        sim.control("upper-ok off")
        ok_gaps = self.stop_gaps_from(sim, lower, 8, skip=1)
        ratio = min(ok_gaps) / min(upper_gaps)
        self.assertGreater(ratio, 1.4, "\"OK\" keeps every fifth tick, \"ok\" every tenth: %s vs %s"
                           % (upper_gaps, ok_gaps))
        self.assertLess(ratio, 2.8, "%s vs %s" % (upper_gaps, ok_gaps))


class StartupWindowTests(unittest.TestCase):
    """The window as the technician first sees it, read from inside Wine."""

    def tearDown(self):
        RIG.stop_program()
        RIG.stop_sim()

    def test_window_and_controls_at_start(self):
        RIG.start_sim("window")
        RIG.prefix.list_box()
        RIG.start_program("window")
        window = RIG.main_window()
        RIG.sim.wait_commands(lambda c: STOP in [name for _, name in c], 60, what="link running")
        RIG.screenshot("window-at-start", window)
        state = RIG.probe.window()
        self.assertEqual(state["title"], WINDOW_TITLE)
        self.assertEqual(state["outer"], [0, 0, 460, 600], "outer position and size")
        got = [(c["id"], c["class"], c["text"], c["style"], c["exstyle"]) + tuple(c["rect"])
               for c in state["children"]]
        self.assertEqual(got, CONTROLS, "controls in creation order")
        self.assertEqual([c["id"] for c in state["children"] if c.get("check")], [], "no button checked")


class StartupFailureTests(unittest.TestCase):
    """Each start-up failure that can be set up under Wine: an "Error" box with the exact text over the
    main window, the program alive while the box is open, exit code 1 once OK is pressed."""

    def tearDown(self):
        RIG.stop_program()
        RIG.stop_sim()

    def wait_error_box(self):
        return harness.wait_until(lambda: RIG.probe.box_texts("Error"), 30, interval=0.3,
                                  what="an \"Error\" box")

    def check_failure(self, name, expected_text, press_with_keyboard):
        program = RIG.start_program(name)
        boxes = self.wait_error_box()
        self.assertEqual(boxes, [[expected_text]], "exactly one Error box with this text")
        self.assertTrue(RIG.probe.window()["found"], "main window shown under the box")

        # Ticks run inside the box's modal loop, against a port that is not open; they must not crash.
        time.sleep(1.5)
        self.assertTrue(program.running(), "program alive while the box is open")
        self.assertEqual(RIG.probe.box_texts("Error"), [[expected_text]], "box still open")
        RIG.screenshot("failure-" + name)

        if press_with_keyboard:
            box_window = RIG.display.wait_window("Error")
            RIG.display.key(box_window, "Return")
        else:
            self.assertTrue(RIG.probe.press("Error", 1), "OK pressed")
        self.assertEqual(program.wait_exit(15), 1, "exit code after OK")
        if RIG.sim is not None and RIG.sim.running():
            # The box's port COM7 stayed reachable all along: nothing may have gone out on it.
            time.sleep(0.3)
            self.assertEqual(RIG.sim.commands(), [], "commands on the box's line")
            self.assertEqual(RIG.sim.unknown_bytes(), [], "bytes on the box's line")

    def test_failures(self):
        cases = [
            # name, set-up, expected text, press OK with a real key instead of the probe
            ("no-box-listed", lambda: RIG.prefix.unlist_box(), NO_BOX_TEXT, True),
            # Listed, but the port it names has no device behind it in Wine.
            ("port-without-device", lambda: RIG.prefix.list_box(port="COM9"), PORT_BUSY_TEXT, False),
            # Listed and mapped, but the box is gone (simulator ended, its link removed). Wine still opens
            # a mapped COM port whose device is missing; reading its line settings is what fails.
            ("box-unplugged", self.unplug_box, NO_STATE_TEXT, True),
            # Not only the box: any of the numbered names decides too, and the last one is the 30th.
            ("vcp29-without-device", lambda: self.list_only(r"\Device\VCP29", "COM9"), PORT_BUSY_TEXT, False),
            # Names past the 30th, or a second device of the first kind, are not looked for.
            ("vcp30-not-looked-for", lambda: self.list_only(r"\Device\VCP30", "COM7"), NO_BOX_TEXT, False),
            ("silabser1-not-looked-for", lambda: self.list_only(r"\Device\silabser1", "COM7"), NO_BOX_TEXT,
             False),
        ]
        for name, set_up, text, keyboard in cases:
            with self.subTest(name):
                RIG.start_sim(name)
                set_up()
                try:
                    self.check_failure(name, text, keyboard)
                finally:
                    RIG.stop_program()
                    RIG.stop_sim()

    def unplug_box(self):
        RIG.prefix.list_box()
        sim = RIG.start_sim("box-unplugged")
        sim.stop()
        self.assertFalse(os.path.lexists(RIG.link), "no link left to the gone pty")

    def list_only(self, name, port):
        RIG.prefix.unlist_box()
        RIG.prefix.set_serialcomm(name, port)
        self.addCleanup(RIG.prefix.delete_serialcomm, name)

    def test_missing_serial_device_map(self):
        RIG.prefix.list_box()
        RIG.start_sim("no-device-map")
        RIG.prefix.delete_serialcomm_key()
        try:
            self.assertIsNone(RIG.prefix.serialcomm(), "key deleted")
            self.check_failure("no-device-map", NO_MAP_TEXT, False)
        finally:
            RIG.stop_program()
            RIG.stop_sim()
            RIG.prefix.restart_server()  # rebuilds the volatile map for the tests after this one


class CloseTests(unittest.TestCase):
    """Every way to close ends with exit code 0 and sends nothing on the way out."""

    def tearDown(self):
        RIG.stop_program()
        RIG.stop_sim()

    def close_and_check(self, name, prepare_close):
        sim = RIG.start_sim(name, "--fast")  # unpaced, so the log's times are the times the bytes arrived
        RIG.prefix.list_box()
        program = RIG.start_program(name)
        window = RIG.main_window()
        sim.wait_commands(lambda c: len(times_of(c, STOP)) >= 2, 60, what="link running")
        RIG.screenshot("running-" + name, window)

        close = prepare_close(window)  # slow look-ups first, so the request time is the real one
        requested = time.monotonic()
        close()
        self.assertEqual(program.wait_exit(15), 0, "exit code")
        ended = time.monotonic()
        time.sleep(1.0)  # anything still in flight reaches the simulator's log by now
        commands = sim.commands()
        self.assertEqual({c for _, c in commands}, {WAKE, STOP}, "only the link's own commands")
        # A tick may still fall between the request and the window's end; "*stop" comes every tenth, about a
        # second apart. A loaded machine once took more than a second to deliver the keys that close it, so the
        # "*stop"s allowed are those that fit between the request and the end, never a run that goes on.
        after_request = [c for t, c in commands if t > requested]
        allowed = 1 + int((ended - requested) / 0.9)
        self.assertLessEqual(len(after_request), allowed, "sent after the close request, in %.1f s: %s"
                             % (ended - requested, after_request))
        self.assertEqual([c for t, c in commands if t > ended], [], "nothing sent after the program ended")
        self.assertEqual(RIG.display.find_windows(WINDOW_TITLE), [], "window gone")

    @staticmethod
    def prepare_close_box_click(_window):
        x, y = RIG.close_box_position()
        return lambda: RIG.display.click_at(x, y)

    def test_close_ways(self):
        cases = [
            ("close-box", self.prepare_close_box_click),
            ("close-message", lambda window: lambda: self.assertTrue(RIG.probe.close_window())),
            ("alt-f4", lambda window: lambda: RIG.display.key(window, "alt+F4")),
            ("file-exit-keys", lambda window: lambda: RIG.display.key(window, "alt+f", "x")),
        ]
        for name, close in cases:
            with self.subTest(name):
                try:
                    self.close_and_check(name, close)
                finally:
                    RIG.stop_program()
                    RIG.stop_sim()


if __name__ == "__main__":
    harness.suite_main()
