"""The end-to-end tests' rig: the Wine rig of scripts/wine_rig.py (display, prefix, simulator, program)
plus torva_probe.exe, which reads the window's state from inside Wine, and a whole set-up per test suite.

Suites run side by side, each on its own display with its own simulator, in one slot of a small pool of
Wine prefixes (ctest hands out the slots as the resource "wine_slot"); a slot's prefix is a copy of one
template prefix, made once, and maps COM7 to the slot's own link. Python standard library only.
"""

import json
import os
import select
import shutil
import subprocess
import sys
import time

REPO_ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(REPO_ROOT, "scripts"))
from wine_rig import (COM_PORT, WINDOW_TITLE, Display, HarnessError, Program, Simulator,  # noqa: E402,F401
                      WinePrefix, forget, install_signal_handlers, log, on_cleanup, remove_link,
                      run_captured, stop_process, wait_until)

TEMPLATE_FOLDER = "template"


class Probe:
    """torva_probe.exe in the same prefix and display, reading state through Win32 calls.

    One `torva_probe.exe serve` answers every request of a rig, since each Wine process start costs about
    0.6 s and a good share of a core. It starts on the first request, and afresh after one that failed; it
    finds the window afresh on every request. Its stderr is kept in the artifacts folder."""

    END = b"#end "

    def __init__(self, prefix, exe, artifacts, command=None):
        self.prefix = prefix
        self.exe = os.path.abspath(exe)
        self.artifacts = artifacts
        self.command = command or ["wine", self.exe, "serve"]
        self.server = None
        self._stderr = None
        self._pending = b""
        self._cleanup = None
        self._started = 0
        # It leaves on its own before the prefix's server stops (a restart too), not killed with it.
        prefix.before_server_stops(self.stop)

    def run(self, *args, timeout=30):
        """Sends one request and returns (exit status, output) as the one-shot probe would."""
        fields = [str(a) for a in args]
        if any(c in field for field in fields for c in "\t\r\n"):
            raise HarnessError("probe request %r: a tab or line end cannot be sent" % (fields,))
        deadline = time.monotonic() + timeout
        self._ensure_server()
        try:
            self.server.stdin.write(("\t".join(fields) + "\n").encode())
            self.server.stdin.flush()
        except OSError as error:
            self._fail(fields, "request not taken (%s)" % error)
        return self._read_answer(fields, deadline, timeout)

    def _ensure_server(self):
        if self.server is not None and self.server.poll() is not None:
            log("torva_probe.exe serve (pid %d) ended between requests with %d; starting another"
                % (self.server.pid, self.server.returncode))
            self.stop()
        if self.server is None:
            self._start()

    def _start(self):
        self._started += 1
        os.makedirs(self.artifacts, exist_ok=True)
        self._stderr = open(os.path.join(self.artifacts, "probe-serve-%d-stderr.txt" % self._started), "wb")
        self.server = subprocess.Popen(self.command, env=self.prefix.env(), stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=self._stderr, start_new_session=True)
        self._pending = b""
        self._cleanup = on_cleanup(self.stop)
        log("torva_probe.exe serve (pid %d)" % self.server.pid)

    def _read_answer(self, fields, deadline, timeout):
        """Reads up to the end line. Wine's services may hold a copy of the pipe when the probe was the
        first Wine program of its server, so the end of the output need not come: the process is watched."""
        out = self.server.stdout.fileno()
        while True:
            answer = self._take_answer()
            if answer is not None:
                return answer
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                self._fail(fields, "no answer within %g s" % timeout)
            ready, _, _ = select.select([out], [], [], min(remaining, 0.5))
            data = os.read(out, 65536) if ready else b""
            if ready and not data or not ready and self.server.poll() is not None:
                self._fail(fields, "the probe ended (%s)" % self.server.poll())
            self._pending += data

    def _take_answer(self):
        """(status, output) once the bytes read hold a whole answer, else None."""
        lines = self._pending.split(b"\n")
        for index, line in enumerate(lines[:-1]):  # the last piece is a line not ended yet
            if line.startswith(self.END):
                out = b"".join(earlier + b"\n" for earlier in lines[:index])
                self._pending = b"\n".join(lines[index + 1:])
                return int(line[len(self.END):]), out.decode(errors="replace").replace("\r\n", "\n")
        return None

    def _fail(self, fields, reason):
        stderr_path = self._stderr.name
        self.stop(kill=True)
        with open(stderr_path, "ab") as f:
            f.write(("harness: probe %s: %s; killed\n" % (" ".join(fields), reason)).encode())
        with open(stderr_path, "rb") as f:
            printed = f.read().decode(errors="replace").strip()[-2000:]
        raise HarnessError("probe %s: %s; its stderr (%s):\n%s" % (" ".join(fields), reason, stderr_path, printed))

    def stop(self, kill=False):
        """Ends the serving probe: end of input first, so it leaves on its own, then signals."""
        server, self.server = self.server, None
        if server is not None:
            try:
                server.stdin.close()
            except OSError:
                pass  # it is gone already
            if kill:
                server.kill()
            try:
                server.wait(timeout=2)
            except subprocess.TimeoutExpired:
                stop_process(server, "torva_probe.exe serve", grace=2)
            server.stdout.close()
        if self._stderr is not None:
            self._stderr.close()
            self._stderr = None
        if self._cleanup:
            forget(self._cleanup)
            self._cleanup = None

    def json(self, *args):
        code, out = self.run(*args)
        if code != 0:
            raise HarnessError("probe %s failed (%d): %s" % (" ".join(str(a) for a in args), code, out))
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
        self.probe = Probe(self.prefix, probe_exe, self.artifacts)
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
