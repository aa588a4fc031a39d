"""The rig's display: an Xvfb server of its own (or the caller's display), real input through xdotool, and
the display served over VNC on 127.0.0.1 behind a password made for the run. Python standard library only.
"""

import os
import random
import secrets
import shutil
import socket
import string
import subprocess
import tempfile
import time

from rig_process import HarnessError, forget, log, on_cleanup, require_tool, stop_process, wait_until


def display_in_use(number):
    if os.path.exists("/tmp/.X%d-lock" % number) or os.path.exists("/tmp/.X11-unix/X%d" % number):
        return True
    probe = subprocess.run(["xdpyinfo", "-display", ":%d" % number],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return probe.returncode == 0


class Display:
    """An Xvfb server on a free display number between 150 and 199, or a display that is already there."""

    def __init__(self, size="1024x768x24", existing=None):
        self.size = size
        self.number = None
        self._existing = existing
        self.popen = None
        self._cleanup = None

    @classmethod
    def existing(cls, name):
        return cls(existing=name)

    @property
    def name(self):
        return self._existing or ":%d" % self.number

    def answers(self):
        return self._answers()

    def start(self):
        require_tool("Xvfb")
        require_tool("xdpyinfo")
        candidates = list(range(150, 200))
        random.shuffle(candidates)  # two suites starting together rarely pick the same number
        for number in candidates:
            if display_in_use(number):
                continue
            popen = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", self.size, "-nolisten", "tcp"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
            self.number, self.popen = number, popen
            self._cleanup = on_cleanup(self.stop)
            try:
                wait_until(lambda: popen.poll() is not None or self._answers(), 10, what="Xvfb :%d" % number)
            except HarnessError:
                self.stop()
                continue
            if popen.poll() is None:
                log("Xvfb on :%d (pid %d)" % (number, popen.pid))
                return self
            self.stop()  # lost a race for this number: try the next one
        raise HarnessError("no free X display between :150 and :199")

    def _answers(self):
        return subprocess.run(["xdpyinfo", "-display", self.name], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0

    def env(self):
        return {"DISPLAY": self.name}

    def screenshot(self, path, window=None):
        """Saves the whole screen (or one X window) as PNG; returns the path."""
        os.makedirs(os.path.dirname(path), exist_ok=True)
        target = str(window) if window else "root"
        subprocess.run(["import", "-display", self.name, "-window", target, path],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        return path

    def xdotool(self, *args, check=True):
        result = subprocess.run(["xdotool"] + [str(a) for a in args], env=dict(os.environ, **self.env()),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=30)
        if check and result.returncode != 0:
            raise HarnessError("xdotool %s failed: %s" % (" ".join(map(str, args)), result.stderr.strip()))
        return result.stdout

    def find_windows(self, title):
        """X window ids whose name is exactly title."""
        out = self.xdotool("search", "--name", "^%s$" % title, check=False)
        return [int(line) for line in out.split()]

    def wait_window(self, title, timeout=30):
        found = wait_until(lambda: self.find_windows(title), timeout, interval=0.2,
                           what="window %r on %s" % (title, self.name))
        return found[0]

    def focus(self, window):
        self.xdotool("windowfocus", "--sync", window, check=False)
        time.sleep(0.2)

    def key(self, window, *keys):
        """Real key presses (XTEST) into the focused window: Wine ignores synthetic events."""
        self.focus(window)
        for key in keys:
            self.xdotool("key", "--clearmodifiers", key)
            time.sleep(0.15)

    def pointer(self):
        """The pointer's screen position (x, y)."""
        fields = dict(line.split("=", 1) for line in self.xdotool("getmouselocation", "--shell").split())
        return int(fields["X"]), int(fields["Y"])

    def click_at(self, x, y, button=1):
        """A real click at screen position (x, y); without a virtual desktop Wine's screen is the X root.
        `mousemove --sync` onto the pointer's own position waits for a motion that never comes (about 15 s
        over a Wine window before xdotool gives up), so a pointer already there is first moved off it. The
        pointer is the display's, not a caller's: a click may follow one made by another Technician."""
        if self.pointer() == (x, y):
            self.xdotool("mousemove", x + 3, y + 3)
        self.xdotool("mousemove", "--sync", x, y)
        self.xdotool("click", button)
        time.sleep(0.3)

    def type_text(self, window, text):
        self.focus(window)
        self.xdotool("type", "--delay", "80", text)

    def stop(self):
        stop_process(self.popen, "Xvfb")
        if self._cleanup:
            forget(self._cleanup)
            self._cleanup = None



def free_local_port(first=5950, last=5999):
    for port in range(first, last + 1):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
            try:
                probe.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise HarnessError("no free TCP port between %d and %d on 127.0.0.1" % (first, last))


class VncServer:
    """x11vnc serving a display on 127.0.0.1 only, behind a password made afresh for each start.

    Anyone on the machine may reach 127.0.0.1, and the window can send settings to a real motor, so the
    server asks for a password: random, in a file only this user can read, in a folder of its own (mode
    0700), removed when the server stops. The password is never on a command line, where `ps` would show
    it to every user."""

    # VNC authentication uses the first eight characters of a password, no more.
    PASSWORD_LENGTH = 8

    def __init__(self, display):
        self.display = display
        self.port = None
        self.password = None
        self.popen = None
        self.folder = None
        self._cleanup = None

    @property
    def password_file(self):
        return os.path.join(self.folder, "passwd")

    def start(self, timeout=15):
        require_tool("x11vnc")
        self.folder = tempfile.mkdtemp(prefix="torva-vnc-")
        self._cleanup = on_cleanup(self.stop)
        alphabet = string.ascii_letters + string.digits
        self.password = "".join(secrets.choice(alphabet) for _ in range(self.PASSWORD_LENGTH))
        descriptor = os.open(self.password_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(descriptor, "w") as f:
            f.write(self.password + "\n")
        self.port = free_local_port()
        self.popen = subprocess.Popen(["x11vnc", "-display", self.display.name, "-localhost",
                                       "-rfbport", str(self.port), "-passwdfile", self.password_file,
                                       "-forever", "-shared", "-norc", "-quiet"],
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL, start_new_session=True)
        wait_until(lambda: self.popen.poll() is not None or self._listening(), timeout, what="x11vnc")
        if self.popen.poll() is not None:
            raise HarnessError("x11vnc ended at once (exit %d)" % self.popen.returncode)
        log("x11vnc (pid %d) serving %s on 127.0.0.1:%d" % (self.popen.pid, self.display.name, self.port))
        return self

    def _listening(self):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as conn:
            return conn.connect_ex(("127.0.0.1", self.port)) == 0

    def stop(self):
        stop_process(self.popen, "x11vnc")
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None
        if self._cleanup:
            forget(self._cleanup)
            self._cleanup = None
