"""What a technician does with the window, as real mouse and keyboard input, and what the tests read back:
the controls' state through the probe, the settings on the wire through the simulator's log.

Shared by the acceptance, fault and benchmark scripts. Python standard library only."""

import time

import harness
from torva_facts import (ABOUT_CAPTION, BUTTON_READ, BUTTON_SEND, DIRECTION_RADIOS, EDIT_IDS, MODE_RADIOS,
                         RADIO_IDS, SETTING_PREFIXES, STOP)

# A tick and a 9-byte command on the line, with room for a slow machine.
SETTLE_SECS = 1.2


def is_setting(command):
    return command.startswith(SETTING_PREFIXES)


def settings_of(commands, after=0.0, before=float("inf")):
    """The setting commands among [(t, text)] logged in (after, before]."""
    return [c for t, c in commands if after < t <= before and is_setting(c)]


def lost_settings(sim):
    """Setting commands the simulator read while unplugged and threw away."""
    return [c for _, c in timed_lost_settings(sim)]


def timed_lost_settings(sim):
    return [(e["t"], e["lost"]) for e in sim.events()
            if e.get("event") == "fault" and e.get("fault") == "unplug" and is_setting(e.get("lost", ""))]


def all_settings_sent(sim):
    """Every setting command the program put on the line, received or thrown away unplugged, in order."""
    received = [(t, c) for t, c in sim.commands() if is_setting(c)]
    return [c for _, c in sorted(received + timed_lost_settings(sim))]


class Technician:
    """Real clicks and keys on the program's main window; the positions come from the probe once."""

    def __init__(self, rig):
        self.rig = rig
        self.window = rig.main_window()
        snapshot = rig.probe.window()
        self.origin = snapshot["client_origin"]
        self.rects = {c["id"]: c["rect"] for c in snapshot["children"]}
        self.outer = snapshot["outer"]

    # ---- reading

    def snapshot(self):
        """{"nc": text, "n": text, "p": text, "checked": {radio names}, "focus": control id}."""
        window = self.rig.probe.window()
        by_id = {c["id"]: c for c in window["children"]}
        state = {name: by_id[i]["text"] for name, i in EDIT_IDS.items()}
        state["checked"] = {name for name, i in RADIO_IDS.items() if by_id[i].get("check")}
        state["focus"] = window.get("focus_id")
        return state

    # ---- mouse

    def click_at(self, x, y):
        self.rig.display.click_at(x, y)

    def click_control(self, control_id):
        x, y, width, height = self.rects[control_id]
        self.click_at(self.origin[0] + x + width // 2, self.origin[1] + y + height // 2)

    def click_radio(self, name):
        self.click_control(RADIO_IDS[name])

    def click_edit(self, name):
        self.click_control(EDIT_IDS[name])

    def press_send(self):
        self.click_control(BUTTON_SEND)

    def press_read(self):
        self.click_control(BUTTON_READ)

    def open_about_by_menu(self):
        """Help, then "About ...", with the mouse: the accelerators do not reach the window from an edit."""
        # Wine draws the menu bar itself, just above the client area; Help sits at its right end.
        bar_y = self.origin[1] - 10
        self.click_at(self.origin[0] + self.outer[2] - 28, bar_y)
        time.sleep(0.3)
        self.click_at(self.origin[0] + self.outer[2] - 28, self.origin[1] + 10)
        return harness.wait_until(lambda: self.rig.probe.box_texts(ABOUT_CAPTION), 10, interval=0.2,
                                  what="the About box")

    def close_about(self):
        if not self.rig.probe.press(ABOUT_CAPTION, 1):
            raise harness.HarnessError("no About box to close")
        harness.wait_until(lambda: not self.rig.probe.box_texts(ABOUT_CAPTION), 10, interval=0.2,
                           what="the About box gone")

    # ---- keyboard (into whatever has the focus: no window focusing, which could move the focus)

    def keys(self, *keys):
        for key in keys:
            self.rig.display.xdotool("key", "--clearmodifiers", key)
            time.sleep(0.1)

    def type_text(self, text):
        self.rig.display.xdotool("type", "--delay", "60", text)
        time.sleep(0.1)

    def enter_speed(self, name, text):
        """Clicks into the field, replaces its text with `text` and leaves the focus there."""
        self.click_edit(name)
        self.keys("End", "shift+Home", "BackSpace")
        if text:
            self.type_text(text)


def wait_settings(sim, after, count, timeout=8.0):
    """Waits until `count` setting commands are logged after `after`, then a little more for any extra."""
    harness.wait_until(lambda: len(settings_of(sim.commands(), after)) >= count, timeout, interval=0.1,
                       what="%d setting command(s)" % count)
    time.sleep(SETTLE_SECS)
    return settings_of(sim.commands(), after)


def after_next_reply(sim, timeout=5.0):
    """Waits for the controller's next reply (in step, the "ok" to the link check). Right after it the
    link check's next "*stop" is about a second away, so the first command after a click is the click's."""
    now = time.monotonic()
    harness.wait_until(lambda: [e for e in sim.events() if e.get("event") == "reply" and e["t"] > now],
                       timeout, interval=0.05, what="a reply")


def window_matches_sim(test, snapshot, state, check_radios=True):
    """The window's speeds (and checked radios) are what the simulated controller now holds."""
    test.assertEqual({name: int(snapshot[name]) for name in ("nc", "n", "p")},
                     {"nc": state["speed_nc"], "n": state["speed_n"], "p": state["speed_p"]},
                     "speeds in the window and in the controller")
    if check_radios:
        test.assertEqual(snapshot["checked"],
                         {DIRECTION_RADIOS[state["direction"]], MODE_RADIOS[state["mode"]]},
                         "radio buttons and the controller's direction and mode")


def stop_times(sim, after=0.0):
    return [t for t, c in sim.commands() if c == STOP and t > after]
