"""What a technician does with the window, done with the real mouse and keyboard on torva.exe under Wine,
checked on the wire (the paced simulator's log: bytes and their timing at 300 baud), inside the window
(the probe) and in the simulated controller's state."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from technician import (Technician, after_next_reply, settings_of, stop_times, wait_settings,  # noqa: E402
                        window_matches_sim)
from torva_facts import BYTE_SECS, EDIT_IDS, RADIO_COMMANDS, READ_QUERIES, STOP  # noqa: E402

RIG = None


def start_linked(name, *sim_args):
    """A paced simulator and the program, running until the link is in step; returns (sim, technician)."""
    sim = RIG.start_sim(name, *sim_args)
    RIG.prefix.list_box()
    RIG.start_program(name)
    RIG.main_window()
    sim.wait_commands(lambda c: len(harness.times_of(c, STOP)) >= 2, 60, what="link running")
    return sim, Technician(RIG)


def commands_after(sim, after):
    return [c for t, c in sim.commands() if t > after]


class WireChecks(unittest.TestCase):
    """Checks shared by every suite: nothing but commands reached the simulator, the program still runs."""

    def assert_clean_wire(self, sim):
        self.assertEqual(sim.unknown_bytes(), [], "bytes that are no command")
        rejected = [e for e in sim.events() if e.get("event") == "rejected"]
        self.assertEqual(rejected, [], "malformed commands")
        self.assertTrue(RIG.program.running(), "program ended on its own")

    def tearDown(self):
        RIG.stop_program()
        RIG.stop_sim()


class ReadBackTests(WireChecks):
    """"Read motor" fills every field and radio button from the controller, with exactly its seven queries."""

    def read_and_wait(self, sim, tech):
        after_next_reply(sim)
        clicked = time.monotonic()
        tech.press_read()
        sim.wait_commands(lambda c: "*spp?" in [x for t, x in c if t > clicked], 30, what="the last query")
        time.sleep(1.0)  # the reply's last byte and the tick that takes it
        return clicked

    def test_read_back_of_known_values(self):
        sim, tech = start_linked("read-back", "--id", "TV-9001", "--code", "R3.05")
        cases = [
            # speed C-NC, C-N, C-P, direction, mode, radio buttons expected
            (2750, 450, 1234, 0, 93, {"ccw", "cont_n"}),
            (401, 3000, 999, 1, 78, {"cw", "timed_n"}),
            (1500, 1200, 900, 1, 108, {"cw", "timed_nc"}),
            (800, 2000, 2999, 0, 0, {"ccw", "norev"}),
        ]
        for nc, n, p, direction, mode, radios in cases:
            with self.subTest(nc=nc, n=n, p=p, direction=direction, mode=mode):
                for field, value in (("speed-nc", nc), ("speed-n", n), ("speed-p", p),
                                     ("direction", direction), ("mode", mode)):
                    sim.control("set %s %d" % (field, value))
                clicked = self.read_and_wait(sim, tech)
                snapshot = tech.snapshot()
                self.assertEqual((snapshot["nc"], snapshot["n"], snapshot["p"]), (str(nc), str(n), str(p)))
                self.assertEqual(snapshot["checked"], radios)
                sent = [c for c in commands_after(sim, clicked)]
                self.assertEqual(sent[:8], [STOP] + READ_QUERIES, "the read-back's commands")
                self.assertEqual(set(sent[8:]) - {STOP}, set(), "nothing after the read-back but the link check")
        RIG.screenshot("read-back", tech.window)  # IDNum: TV-9001, Code: R3.05 are painted
        self.assert_clean_wire(sim)

    def test_read_pressed_while_a_field_has_the_focus(self):
        sim, tech = start_linked("read-with-focus")
        tech.enter_speed("n", "2222")
        time.sleep(0.5)
        self.assertEqual(settings_of(sim.commands()), [], "typing alone sends nothing")
        clicked = self.read_and_wait(sim, tech)
        sent = commands_after(sim, clicked)
        # The field is left when the button takes the focus; its speed goes first on the next tick,
        # and the read-back of that same tick then finds it in the controller.
        self.assertEqual(sent[:9], [STOP, "*ntrl2222"] + READ_QUERIES)
        snapshot = tech.snapshot()
        self.assertEqual(snapshot["n"], "2222")
        window_matches_sim(self, snapshot, sim.state())
        self.assert_clean_wire(sim)


class SpeedEntryTests(WireChecks):
    """A speed goes out when its field is left, whichever way: clamped to 401..3000 in the field first."""

    def leave_field(self, tech, how):
        """Leaves the focused field; returns the commands the leaving itself sends."""
        if how == "other field":
            tech.click_edit("p" if tech.snapshot()["focus"] != EDIT_IDS["p"] else "nc")
            return []
        if how == "radio":
            tech.click_radio("timed_n")
            return [RADIO_COMMANDS["timed_n"]]
        if how == "about box":
            tech.open_about_by_menu()
            return []
        raise ValueError(how)

    def test_typed_speed_sent_on_leaving_the_field(self):
        sim, tech = start_linked("speed-entry")
        cases = [
            # field, typed, way out, shown afterwards, speed commands sent
            ("nc", "3500", "other field", "3000", ["*ncon3000"]),
            ("n", "250", "radio", "401", ["*ntrl0401"]),
            ("p", "0400", "about box", "401", ["*phse0401", "*phse0401"]),
            ("nc", "1500", "radio", "1500", ["*ncon1500"]),
            ("n", "3000", "about box", "3000", ["*ntrl3000"]),
            ("p", "401", "radio", "401", ["*phse0401"]),
            ("nc", "0999", "about box", "0999", ["*ncon0999"]),
            ("n", "9999", "other field", "3000", ["*ntrl3000"]),
            ("p", "0000", "other field", "401", ["*phse0401", "*phse0401"]),
            # Too short to be a speed: the field keeps it and the controller keeps its value.
            ("n", "50", "other field", "50", []),
            ("nc", "", "radio", "", []),
        ]
        for field, typed, how, shown, speed_commands in cases:
            with self.subTest(field=field, typed=typed, leave=how):
                tech.enter_speed(field, typed)
                # Clicking in may have left another field, which then sends its own speed.
                time.sleep(1.0)
                started = time.monotonic()
                before = sim.state()
                try:
                    leaving = self.leave_field(tech, how)
                    expected = leaving + speed_commands
                    sent = wait_settings(sim, started, len(expected)) if expected else None
                    if sent is None:
                        time.sleep(1.5)
                        sent = settings_of(sim.commands(), started)
                    self.assertEqual(sent, expected, "settings on the wire")
                    self.assertEqual(tech.snapshot()[field], shown, "the field's text")
                finally:
                    if how == "about box":
                        tech.close_about()
                if speed_commands:
                    key = {"nc": "speed_nc", "n": "speed_n", "p": "speed_p"}[field]
                    self.assertEqual(sim.state()[key], int(shown), "the controller's speed")
                elif not leaving:
                    self.assertEqual(sim.state(), before, "the controller unchanged")
        self.assert_clean_wire(sim)

    def test_tab_key_stays_in_the_field(self):
        """The controls are no tab stops: Tab moves nothing and sends nothing; the field is left by the mouse."""
        sim, tech = start_linked("tab")
        tech.enter_speed("nc", "1750")
        started = time.monotonic()
        tech.keys("Tab", "Tab", "shift+Tab")
        time.sleep(1.5)
        snapshot = tech.snapshot()
        self.assertEqual(snapshot["focus"], EDIT_IDS["nc"], "focus still in the C-NC field")
        self.assertEqual(snapshot["nc"], "1750", "no character added")
        self.assertEqual(settings_of(sim.commands(), started), [], "nothing sent for Tab")
        tech.click_edit("n")
        self.assertEqual(wait_settings(sim, started, 1), ["*ncon1750"])
        self.assert_clean_wire(sim)


class SendToMotorTests(WireChecks):
    """"Send to motor": every setting shown, in a fixed order, with fixed pauses between the commands.

    The paced simulator logs a command when its last byte has arrived. The expected log times follow from
    the program's pauses and the line: a command's bytes take one byte time each, behind any still on it."""

    TOLERANCE = 0.15

    def fill_fields(self, tech, values):
        """Types each speed and leaves the field by clicking the next one; the last keeps the focus."""
        for field, text in values:
            tech.enter_speed(field, text)
        time.sleep(1.0)

    def send_and_check(self, sim, tech, batch, after_batch=()):
        """Presses the button and checks the batch [(command, the program's pause after it)] on the wire:
        the order, and the gaps of the log times against those the pauses give; then what follows."""
        after_next_reply(sim)
        pressed = time.monotonic()
        tech.press_send()
        expected = [c for c, _ in batch]
        sent = wait_settings(sim, pressed, len(expected) + len(after_batch), timeout=15)
        self.assertEqual(sent, expected + list(after_batch), "settings on the wire, in order")
        logged = [(t, c) for t, c in sim.commands() if t > pressed]
        self.assertEqual(logged[0][1], STOP, "\"*stop\" first")
        # 250 ms pass before the "*stop" is written; the click itself comes after `pressed`.
        self.assertGreaterEqual(logged[0][0] - pressed, 0.25 + 5 * BYTE_SECS - 0.02, "pause before \"*stop\"")

        written, line_free, model = 0.0, 0.0, []
        for command, pause in [(STOP, 0.35)] + list(batch):
            line_free = max(written, line_free) + len(command) * BYTE_SECS
            model.append(line_free)
            written += pause
        for i in range(1, len(model)):
            (t0, c0), (t1, c1) = logged[i - 1], logged[i]
            wanted = model[i] - model[i - 1]
            self.assertAlmostEqual(t1 - t0, wanted, delta=self.TOLERANCE,
                                   msg="%s -> %s: %.3f s, wanted %.3f s" % (c0, c1, t1 - t0, wanted))

    def test_send_with_direction_and_mode_set(self):
        sim, tech = start_linked("send-radios")
        self.fill_fields(tech, (("nc", "2100"), ("n", "800"), ("p", "1750")))
        tech.click_radio("cw")
        tech.click_radio("timed_nc")  # a mode other than the simulator's start value
        time.sleep(1.0)
        self.send_and_check(sim, tech, [("*ncon2100", 0.5), ("*ntrl0800", 0.5), ("*phse1750", 0.5),
                                        ("*fdir0001", 0.5), ("*rvmd0108", 0.5)])
        window_matches_sim(self, tech.snapshot(), sim.state())
        self.assert_clean_wire(sim)

    def test_send_with_no_radio_set_and_a_field_in_focus(self):
        sim, tech = start_linked("send-no-radio", "--direction", "0", "--mode", "93")
        # The last field keeps the focus with a value out of range: the batch clamps it in the field, and
        # the field, left for the button, is checked and sent once more on the next tick.
        self.fill_fields(tech, (("n", "0450"), ("p", "900"), ("nc", "3500")))
        self.send_and_check(sim, tech, [("*ncon3000", 0.5), ("*ntrl0450", 0.5), ("*phse0900", 0.5)],
                            after_batch=["*ncon3000"])
        self.assertEqual(tech.snapshot()["nc"], "3000")
        # Below the limit in four characters: "401" twice without a pause, as leaving the field does.
        tech.enter_speed("p", "0300")
        time.sleep(1.0)
        self.send_and_check(sim, tech, [("*ncon3000", 0.5), ("*ntrl0450", 0.5), ("*phse0401", 0.0),
                                        ("*phse0401", 0.5)], after_batch=["*phse0401"])
        snapshot = tech.snapshot()
        self.assertEqual(snapshot["p"], "401")
        self.assertEqual(snapshot["checked"], set(), "no radio button set")
        window_matches_sim(self, snapshot, sim.state(), check_radios=False)
        self.assertEqual((sim.state()["direction"], sim.state()["mode"]), (0, 93),
                         "direction and mode untouched")
        self.assert_clean_wire(sim)


class RadioTests(WireChecks):
    """Each radio button sends its command at once, also when it is already checked."""

    def test_radio_clicks(self):
        sim, tech = start_linked("radios")
        order = ["ccw", "cw", "cw", "norev", "timed_n", "cont_n", "timed_nc", "timed_nc", "ccw"]
        started = time.monotonic()
        for name in order:
            tech.click_radio(name)
        sent = wait_settings(sim, started, len(order))
        self.assertEqual(sent, [RADIO_COMMANDS[name] for name in order])
        self.assertEqual(tech.snapshot()["checked"], {"ccw", "timed_nc"}, "one button per group")
        state = sim.state()
        self.assertEqual((state["direction"], state["mode"]), (0, 108))
        self.assertGreaterEqual(len(stop_times(sim, started)), 1, "link check goes on")
        self.assert_clean_wire(sim)


if __name__ == "__main__":
    harness.suite_main()
