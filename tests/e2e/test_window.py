"""The main window under Wine as a technician meets it: its controls read from inside, its painting
checked pixel by pixel on screenshots, the radio groups and speed fields under real clicks and typing,
the About box through its accelerators, and a read-back filling the window."""

import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import times_of  # noqa: E402
from torva_facts import (ABOUT_CAPTION, BUTTON_READ, CONTROLS, DIRECTION_RADIOS, EDIT_IDS,  # noqa: E402
                         MODE_RADIOS, RADIO_IDS, STOP, read_pictures)

RIG = None
WINDOW_COLOUR = (212, 208, 200)
DIRECTION = tuple(DIRECTION_RADIOS.values())
MODES = tuple(MODE_RADIOS.values())

# Points on each drawn grid line, away from the controls and the line ends (client coordinates).
GRID_POINTS = [
    (150, 180), (150, 240), (150, 300), (150, 360),  # full-width rows
    (300, 450),  # bottom of the "Rev modes" box
    (220, 100),  # top of the header row, speed and reversing columns only
    (260, 160), (260, 420),  # speed | timed, then the box's left side
    (320, 160), (320, 330),  # timed | continuous
    (380, 160), (380, 420),  # right edge
    (180, 160), (180, 330),  # wiring | speed
]
# Open places that nothing draws on: only the class brush's colour.
OPEN_POINTS = [(420, 50), (420, 300), (30, 470), (240, 470), (150, 230), (130, 110), (300, 170),
               # Just past the lines' ends: the grid stops where drawn, and LineTo leaves its end point,
               # so the box's bottom-right corner stays open.
               (4, 240), (381, 360), (180, 361), (320, 361), (260, 451), (380, 99), (380, 450)]
# (file, x, y, width, height) as painted.
PICTURES = read_pictures()
# Text bands of the two value lines, left of the grid's first column line.
IDNUM_BAND = (8, 131, 176, 145)
CODE_BAND = (8, 151, 176, 165)


# ---------------------------------------------------------------- screenshots


class Shot:
    """A screenshot of the whole screen read in the main window's client coordinates."""

    def __init__(self, name):
        self.path = RIG.screenshot(name)
        print("screenshot: %s" % self.path, flush=True)
        data = subprocess.run(["convert", self.path, "-depth", "8", "ppm:-"], stdout=subprocess.PIPE,
                              check=True, timeout=30).stdout
        magic, width, height, _maxval, self.pixels = data.split(maxsplit=4)
        if magic != b"P6":
            raise harness.HarnessError("unexpected picture format %r" % magic)
        self.width = int(width)
        self.origin = RIG.probe.window()["client_origin"]

    def pixel(self, x, y):
        offset = 3 * ((self.origin[1] + y) * self.width + self.origin[0] + x)
        return tuple(self.pixels[offset:offset + 3])

    def area_pixels(self, left, top, right, bottom, step=1):
        return [(x, y, self.pixel(x, y)) for y in range(top, bottom + 1, step)
                for x in range(left, right + 1, step)]

    def share_unlike_window(self, left, top, width, height):
        """Share of a sample of the area whose colour is not the window colour."""
        sample = self.area_pixels(left + 2, top + 2, left + width - 3, top + height - 3, step=4)
        return sum(1 for _, _, colour in sample if colour != WINDOW_COLOUR) / len(sample)

    def rightmost_dark(self, band):
        """x of the rightmost dark pixel in the band, or None when it holds none."""
        dark = [x for x, _, colour in self.area_pixels(*band) if sum(colour) < 200]
        return max(dark) if dark else None


def is_dark(colour):
    return sum(colour) < 150


# ---------------------------------------------------------------- running the program


def start_running(name, *sim_args, bitmaps=True):
    """Simulator, program and a link in step (the first "*stop" answered); returns (sim, X window).

    The simulator is paced like the real line: an unpaced one answers before the program's purge after
    each command, and the purge then throws the reply away."""
    sim = RIG.start_sim(name, *sim_args)
    RIG.prefix.list_box()
    if bitmaps:
        RIG.start_program(name)
    else:
        start_without_pictures(name)
    window = RIG.main_window()
    harness.wait_until(lambda: [e for e in sim.events() if e.get("event") == "reply"], 60,
                       what="the link in step")
    time.sleep(0.5)  # a few ticks, so their paints are on the screen
    return sim, window


def start_without_pictures(name):
    """Wine finds a picture beside the program as well as in the working directory (the build folder
    holds them beside torva.exe), so this run uses a copy of the program in its own working directory."""
    RIG.stop_program()
    workdir = os.path.join(RIG.workdir, "run-" + name)
    os.makedirs(workdir, exist_ok=True)
    exe = os.path.join(workdir, os.path.basename(RIG.exe))
    shutil.copyfile(RIG.exe, exe)
    RIG.program = harness.Program(RIG.prefix, exe, workdir, bitmaps=False).start()


def children_by_id():
    return {c["id"]: c for c in RIG.probe.window()["children"]}


def checks():
    children = children_by_id()
    return {name: children[control_id]["check"] for name, control_id in RADIO_IDS.items()}


def control_center(control_id):
    x, y, width, height = children_by_id()[control_id]["rect"]
    return x + width // 2, y + height // 2


def click_control(control_id):
    RIG.click_client(*control_center(control_id))


def stops_after(sim, moment):
    return len([t for t in times_of(sim.commands(), STOP) if t > moment])


def stop_everything():
    RIG.stop_program()
    RIG.stop_sim()


# ---------------------------------------------------------------- layout and painting


class WindowPaintTests(unittest.TestCase):
    """What the window shows: controls from the table, the grid, the pictures and the value lines."""

    def tearDown(self):
        stop_everything()

    def check_grid(self, shot):
        for x, y in GRID_POINTS:
            self.assertTrue(is_dark(shot.pixel(x, y)), "grid line at (%d, %d): %s; neighbours %s"
                            % (x, y, shot.pixel(x, y), [shot.pixel(x + dx, y + dy) for dx, dy in
                                                        ((-1, 0), (1, 0), (0, -1), (0, 1))]))

    def check_open_areas(self, shot):
        for x, y in OPEN_POINTS:
            self.assertEqual(shot.pixel(x, y), WINDOW_COLOUR, "open area at (%d, %d)" % (x, y))

    def test_controls_fonts_grid_pictures_and_value_lines_before_read_back(self):
        start_running("paint")
        state = RIG.probe.window()
        children = state["children"]
        got = [(c["id"], c["class"].lower(), c["text"], c["style"], c["exstyle"]) + tuple(c["rect"])
               for c in children]
        want = [(row[0], row[1].lower()) + tuple(row[2:]) for row in CONTROLS]
        self.assertEqual(got, want, "controls in creation order")
        self.assertTrue(all(c["visible"] for c in children), "every control visible")

        shot = Shot("paint-before-read-back")
        self.check_open_areas(shot)
        self.check_grid(shot)
        for name, x, y, width, height in PICTURES:
            self.assertGreater(shot.share_unlike_window(x, y, width, height), 0.2, "%s drawn" % name)
        # "IDNum: " and "Code: " are there, with nothing after them yet: the labels end well before the
        # place a value would reach.
        for band in (IDNUM_BAND, CODE_BAND):
            end = shot.rightmost_dark(band)
            self.assertIsNotNone(end, "label in band %s" % (band,))
            self.assertLess(end, 70, "only the label in band %s" % (band,))

    def test_read_back_fills_value_lines_edits_and_radios(self):
        sim, _ = start_running("read-back", "--speed-nc", "2345", "--speed-n", "1234", "--speed-p", "678",
                               "--direction", "0", "--mode", "93", "--id", "TV-7788", "--code", "R9.42")
        before = Shot("read-back-before")
        label_ends = [before.rightmost_dark(band) for band in (IDNUM_BAND, CODE_BAND)]

        click_control(BUTTON_READ)
        sim.wait_commands(lambda c: "*spp?" in [name for _, name in c], 60, what="the read-back's last query")
        harness.wait_until(lambda: children_by_id()[503]["text"], 15, what="C-P speed filled")
        time.sleep(0.5)  # the last reply's tick and its paint
        after = Shot("read-back-after")

        children = children_by_id()
        self.assertEqual({i: children[i]["text"] for i in EDIT_IDS.values()}, {EDIT_IDS["nc"]: "2345", EDIT_IDS["n"]: "1234", EDIT_IDS["p"]: "678"},
                         "speeds by field")
        self.assertEqual({name for name, checked in checks().items() if checked}, {"ccw", "cont_n"},
                         "CCW and continuous reversing on C-N checked")  # every mode: acceptance suite
        # The speeds stand in DEFAULT_GUI_FONT, not the system font the other controls keep.
        for control_id in EDIT_IDS.values():
            edit = children[control_id]
            self.assertNotEqual(edit["gui_font_span"], edit["system_font_span"], "the fonts differ on this text")
            self.assertEqual(edit["text_span"], edit["gui_font_span"], "font of field %d" % control_id)
        for band, label_end in zip((IDNUM_BAND, CODE_BAND), label_ends):
            value_end = after.rightmost_dark(band)
            self.assertIsNotNone(value_end)
            self.assertGreater(value_end, label_end + 20, "a value painted after the label in %s" % (band,))
        self.check_grid(after)

    def test_missing_pictures_still_open_the_window_then_show_once_in_place(self):
        start_running("no-pictures", bitmaps=False)
        self.assertEqual(RIG.probe.boxes(), [], "no message box")
        self.assertEqual(len(RIG.probe.window()["children"]), len(CONTROLS), "every control created")
        shot = Shot("no-pictures")
        self.check_grid(shot)
        self.check_open_areas(shot)
        for name, x, y, width, height in PICTURES:
            self.assertEqual(shot.share_unlike_window(x, y, width, height), 0, "%s area empty" % name)
        self.assertIsNotNone(shot.rightmost_dark(IDNUM_BAND), "texts painted")

        for name, *_ in PICTURES:
            shutil.copyfile(os.path.join(harness.REPO_ROOT, "bitmaps", name),
                            os.path.join(RIG.program.workdir, name))
        time.sleep(1.0)  # several ticks' paints
        shot = Shot("pictures-put-in-place")
        for name, x, y, width, height in PICTURES:
            self.assertGreater(shot.share_unlike_window(x, y, width, height), 0.2, "%s drawn" % name)


# ---------------------------------------------------------------- radio buttons and speed fields


class ControlInputTests(unittest.TestCase):
    """Real clicks and typing into the controls."""

    def tearDown(self):
        stop_everything()

    def test_radio_groups_are_independent(self):
        # The command each click sends is checked by the acceptance suite's radio test.
        sim, window = start_running("radios")
        self.assertEqual(set(checks().values()), {0}, "nothing checked at start")
        expected = dict.fromkeys(RADIO_IDS, 0)
        # Each group's buttons against set and unset states of the other group, then back within a group.
        for name in ("cw", "timed_nc", "ccw", "timed_n", "cont_n", "cw", "norev", "timed_nc"):
            with self.subTest(name):
                click_control(RADIO_IDS[name])
                group = DIRECTION if name in DIRECTION else MODES
                for other in group:
                    expected[other] = 1 if other == name else 0
                harness.wait_until(lambda: checks() == expected, 5, interval=0.2,
                                   what="checks %s after clicking %s (have %s)" % (expected, name, checks()))
        RIG.screenshot("radios", window)
        self.assertEqual(sim.unknown_bytes(), [])

    def test_speed_fields_take_digits_only(self):
        _, window = start_running("digits")
        cases = [
            # field, typed, kept
            ("nc", "1a2b", "12"),
            ("n", "7-.5x", "75"),  # a leading "-" would read as an xdotool option
            ("p", "+9 e9", "99"),
        ]
        for field, typed, kept in cases:
            control_id = EDIT_IDS[field]
            with self.subTest(typed):
                click_control(control_id)
                RIG.display.type_text(window, typed)
                harness.wait_until(lambda: children_by_id()[control_id]["text"] == kept, 5, interval=0.2,
                                   what="field %d reading %r (has %r)"
                                   % (control_id, kept, children_by_id()[control_id]["text"]))
        RIG.screenshot("digits", window)


# ---------------------------------------------------------------- About box


class AboutBoxTests(unittest.TestCase):
    """The About box opens with Alt+? and Alt+/ while the main window has the focus, closes with Esc, OK
    and its close box, and the link keeps running under it."""

    def tearDown(self):
        stop_everything()

    def about_boxes(self):
        return [box for box in RIG.probe.boxes() if box["title"] == ABOUT_CAPTION]

    def wait_about(self, open_wanted):
        return harness.wait_until(lambda: bool(self.about_boxes()) == open_wanted or None, 10, interval=0.3,
                                  what="About box %s" % ("open" if open_wanted else "closed"))

    def press_ok(self, box):
        ok = [c for c in box["children"] if c["id"] == 1][0]
        x, y, width, height = ok["rect"]
        RIG.display.click_at(box["client_origin"][0] + x + width // 2, box["client_origin"][1] + y + height // 2)

    def press_close_box(self, box):
        # Wine draws the caption itself on the test display: the close box ends it on the right.
        left, top, width, _ = box["outer"]
        RIG.display.click_at(left + width - 12, top + 12)

    def test_open_with_accelerators_close_every_way_ticks_go_on(self):
        sim, window = start_running("about")
        self.assertEqual(RIG.probe.window()["focus_id"], 0, "the main window itself has the focus")
        cases = [
            # key that opens, how it closes
            ("alt+question", lambda box: RIG.display.key(RIG.display.wait_window(ABOUT_CAPTION), "Escape")),
            ("alt+slash", self.press_ok),
            ("alt+question", self.press_close_box),
        ]
        for index, (keys, close) in enumerate(cases):
            with self.subTest(keys=keys, case=index):
                RIG.display.key(window, keys)
                self.wait_about(True)
                opened = time.monotonic()
                box = self.about_boxes()[0]
                if index == 0:
                    self.check_contents(box)
                    RIG.screenshot("about-box")
                    # Ticks run in the box's own loop: the link's "*stop" goes on.
                    sim.wait_commands(lambda c: stops_after(sim, opened) >= 2, 15,
                                      what="two \"*stop\" while the About box is open")
                    self.assertTrue(self.about_boxes(), "still open")
                close(box)
                self.wait_about(False)
                self.assertTrue(RIG.program.running())
                harness.wait_until(lambda: RIG.probe.window()["focus_id"] == 0, 5, interval=0.3,
                                   what="focus back on the main window")

    def check_contents(self, box):
        statics = [c for c in box["children"] if c["class"].lower() == "static"]
        self.assertEqual(len(statics), 3, "icon and two lines")
        self.assertEqual(statics[1]["text"], "Torva motor speed programmer")
        self.assertTrue(statics[2]["text"], "a second line")
        buttons = [(c["id"], c["text"]) for c in box["children"] if c["class"].lower() == "button"]
        self.assertEqual(buttons, [(1, "OK")])

    def test_accelerators_do_nothing_while_a_speed_field_has_the_focus(self):
        _, window = start_running("about-from-edit")
        nc = EDIT_IDS["nc"]
        click_control(nc)
        harness.wait_until(lambda: RIG.probe.window()["focus_id"] == nc, 5, interval=0.3,
                           what="focus in the C-NC field")
        RIG.display.key(window, "alt+question", "alt+slash")
        time.sleep(1.0)
        self.assertEqual(self.about_boxes(), [], "no About box")
        self.assertEqual(RIG.probe.window()["focus_id"], nc, "the field kept the focus")
        self.assertEqual(children_by_id()[nc]["text"], "", "nothing typed into the field")
        self.assertTrue(RIG.program.running())


if __name__ == "__main__":
    harness.suite_main()
