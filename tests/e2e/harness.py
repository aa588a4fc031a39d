"""The end-to-end tests' rig: the Wine rig of scripts/wine_rig.py (display, prefix, simulator, program)
plus torva_probe.exe, which reads the window's state from inside Wine, and a whole set-up per test suite.

Suites run side by side, each on its own display with its own simulator, in one slot of a small pool of
Wine prefixes (ctest hands out the slots as the resource "wine_slot"); a slot's prefix is a copy of one
template prefix, made once, and maps COM7 to the slot's own link. Python standard library only.
"""

import json
import os
import shutil
import sys
import time

REPO_ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(REPO_ROOT, "scripts"))
from wine_rig import (COM_PORT, WINDOW_TITLE, Display, HarnessError, Program, Simulator,  # noqa: E402,F401
                      WinePrefix, install_signal_handlers, log, remove_link, run_captured, wait_until)

TEMPLATE_FOLDER = "template"


class Probe:
    """torva_probe.exe in the same prefix and display, reading state through Win32 calls."""

    def __init__(self, prefix, exe):
        self.prefix = prefix
        self.exe = os.path.abspath(exe)

    def run(self, *args, timeout=30):
        code, out, _ = run_captured(["wine", self.exe] + [str(a) for a in args], self.prefix.env(), timeout)
        return code, out

    def json(self, *args):
        code, out = self.run(*args)
        if code != 0:
            raise HarnessError("probe %s failed (%d): %s" % (" ".join(args), code, out))
        return json.loads(out)

    def window(self):
        return self.json("window")

    def boxes(self):
        return self.json("boxes")

    def box_texts(self, caption):
        """The non-empty static texts of each visible dialog with this caption (a box's icon is an empty one)."""
        return [[c["text"] for c in box["children"] if c["class"].lower() == "static" and c["text"]]
                for box in self.boxes() if box["title"] == caption]

    def press(self, caption, button_id=1):
        code, out = self.run("press", caption, button_id)
        return code == 0 and out.strip() == "pressed"

    def command(self, command_id):
        return self.run("command", command_id)[0] == 0

    def close_window(self):
        return self.run("close")[0] == 0


# ---------------------------------------------------------------- log analysis


def times_of(commands, text):
    return [t for t, command in commands if command == text]


def gaps(times):
    return [b - a for a, b in zip(times, times[1:])]


def median(values):
    ordered = sorted(values)
    if not ordered:
        raise ValueError("no values")
    middle = len(ordered) // 2
    if len(ordered) % 2:
        return ordered[middle]
    return (ordered[middle - 1] + ordered[middle]) / 2


# ---------------------------------------------------------------- a whole set-up


class Rig:
    """One suite's set-up: display, the slot's prefix with its server, simulator link and artifacts folder.

    pool: the folder of the template prefix and the slots; slot: this suite's slot in it; workdir: the
    suite's own folder, one run-<name> folder per program run."""

    def __init__(self, exe, probe_exe, sim_exe, workdir, artifacts, pool, slot):
        self.exe = exe
        self.sim_exe = sim_exe
        self.workdir = os.path.abspath(workdir)
        self.artifacts = os.path.abspath(artifacts)
        slot_dir = os.path.join(os.path.abspath(pool), "slot-" + slot)
        self.template = template_prefix(pool)
        self.link = os.path.join(slot_dir, "tty-torva")
        self.display = Display()
        self.prefix = WinePrefix(os.path.join(slot_dir, "prefix"), self.display)
        self.probe = Probe(self.prefix, probe_exe)
        self.sim = None
        self.program = None

    def start(self):
        install_signal_handlers()
        shutil.rmtree(self.artifacts, ignore_errors=True)  # only this run's pictures, no stale ones
        os.makedirs(self.artifacts, exist_ok=True)
        os.makedirs(self.workdir, exist_ok=True)
        remove_link(self.link)
        self.display.start()
        if not self.template.ready():
            self.template.ensure({})  # by hand or for the benchmarks; ctest makes it first
        self.prefix.ensure({COM_PORT: self.link}, self.template)
        self.prefix.start_server()
        self.prefix.draw_own_frames(True)
        return self

    def start_sim(self, name, *args):
        """Starts a fresh simulator; its log and control socket live in the run's own folder."""
        self.stop_sim()
        self.sim = Simulator(self.sim_exe, os.path.join(self.workdir, "run-" + name), self.link, args).start()
        return self.sim

    def stop_sim(self):
        if self.sim is not None:
            self.sim.stop()

    def start_program(self, name, bitmaps=True):
        """Starts the program and waits for its window. On a loaded machine Wine now and then never gets a
        program going: no window, no output, the port never opened. Only such a start is made once more; a
        program that opened the port and showed no window fails the test."""
        for attempt in (1, 2):
            self.stop_program()
            started = time.monotonic()
            self.program = Program(self.prefix, self.exe, os.path.join(self.workdir, "run-" + name), bitmaps).start()
            try:
                self.main_window()
                return self.program
            except HarnessError:
                if attempt == 2 or self.port_opened_since(started) or self.program.output():
                    raise
                log("Wine did not get torva.exe going within 30 s (no window, no output, port never opened); "
                    "starting it once more")
        return self.program

    def port_opened_since(self, started):
        return self.sim is not None and any(e.get("event") == "open" and e["t"] > started for e in self.sim.events())

    def stop_program(self):
        if self.program is not None:
            self.program.stop()

    def main_window(self, timeout=30):
        return self.display.wait_window(WINDOW_TITLE, timeout)

    def close_box_position(self):
        """Where Wine draws the main window's close box: the right end of its caption."""
        left, top, width, _ = self.probe.window()["outer"]
        return left + width - 12, top + 12

    def click_client(self, x, y, button=1):
        """A real click at (x, y) of the main window's client area, the coordinates the controls use."""
        origin = self.probe.window()["client_origin"]
        self.display.click_at(origin[0] + x, origin[1] + y, button)

    def screenshot(self, name, window=None):
        path = self.display.screenshot(os.path.join(self.artifacts, name + ".png"), window)
        log("screenshot %s" % path)
        return path

    def stop(self):
        self.stop_program()
        self.stop_sim()
        self.prefix.stop_server()
        self.display.stop()


def template_prefix(pool):
    return WinePrefix(os.path.join(os.path.abspath(pool), TEMPLATE_FOLDER))


def ctest_slot():
    """The wine_slot ctest gave this suite ("id:2,slots:1" in its environment), or "solo" outside ctest."""
    for index in range(int(os.environ.get("CTEST_RESOURCE_GROUP_COUNT", "0"))):
        if os.environ.get("CTEST_RESOURCE_GROUP_%d" % index) == "wine_slot":
            fields = dict(f.split(":", 1) for f in os.environ["CTEST_RESOURCE_GROUP_%d_WINE_SLOT" % index].split(","))
            return fields["id"]
    return "solo"


def suite_main():
    """Entry of a test file: harness options first, the rest to unittest.

    --exe torva.exe --probe torva_probe.exe --sim torva_sim --workdir DIR --pool DIR --artifacts DIR

    The file's tests reach the rig through its module-level RIG; the rig starts before the file's first
    test and stops after its last."""
    import argparse
    import unittest
    parser = argparse.ArgumentParser(add_help=False)
    for option in ("--exe", "--probe", "--sim", "--workdir", "--pool", "--artifacts"):
        parser.add_argument(option, required=True)
    options, rest = parser.parse_known_args()
    rig = Rig(options.exe, options.probe, options.sim, options.workdir, options.artifacts, options.pool,
              ctest_slot())
    suite = sys.modules["__main__"]
    suite.RIG = rig
    suite.setUpModule = rig.start
    suite.tearDownModule = rig.stop
    log("artifacts (screenshots, logs) in %s" % os.path.abspath(options.artifacts))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


def main(argv):
    """python3 harness.py make-template POOL: boots the template prefix the suites' slots are copied from."""
    if len(argv) == 3 and argv[1] == "make-template":
        template_prefix(argv[2]).ensure({})
        return 0
    print(main.__doc__, file=sys.stderr)
    return 64


if __name__ == "__main__":
    sys.exit(main(sys.argv))
