"""What runs on the rig: torva_sim on a pty behind the COM port's link, and torva.exe under Wine with its
pictures in its working directory. Python standard library only.
"""

import json
import os
import select
import shutil
import socket
import subprocess
import tempfile

from rig_process import (REPO_ROOT, HarnessError, forget, log, on_cleanup, stop_process, take_controller_priority,
                         wait_until)

WINDOW_TITLE = "Torva motor speed programmer"
WINDOW_CLASS = "WINDOWS2"
PICTURES_LIST = os.path.join(REPO_ROOT, "bitmaps", "pictures.tsv")


def read_pictures(path=PICTURES_LIST):
    """The pictures the window paints, from bitmaps/pictures.tsv: [(file, x, y, width, height)]."""
    pictures = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                name, *numbers = line.split()
                pictures.append((name,) + tuple(int(n) for n in numbers))
    return pictures



class Simulator:
    """torva_sim on a pty, with its slave path behind a stable symlink that a COM port maps to."""

    def __init__(self, exe, workdir, link, args=()):
        self.exe = exe
        self.workdir = workdir
        self.link = link
        self.args = list(args)
        self.log_path = os.path.join(workdir, "sim-log.jsonl")
        # A UNIX socket path is limited to 107 bytes; build trees can be deep.
        self.control_path = os.path.join(tempfile.mkdtemp(prefix="torva-sim-"), "control.sock")
        self._stderr = None
        self.popen = None
        self.pty_path = None
        self._cleanup = None

    def start(self, timeout=10):
        if not os.access(self.exe, os.X_OK):
            raise HarnessError("simulator %s not built (cmake --preset host && cmake --build --preset host)"
                               % self.exe)
        os.makedirs(self.workdir, exist_ok=True)
        for stale in (self.log_path, self.control_path):
            if os.path.exists(stale):
                os.unlink(stale)
        command = [self.exe, "--link", self.link, "--log", self.log_path, "--control", self.control_path]
        self._stderr = open(os.path.join(self.workdir, "sim-stderr.txt"), "wb")
        self.popen = subprocess.Popen(command + self.args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=self._stderr, start_new_session=True)
        self._cleanup = on_cleanup(self.stop)
        take_controller_priority(self.popen.pid)
        ready, _, _ = select.select([self.popen.stdout], [], [], timeout)
        if not ready:
            raise HarnessError("simulator printed no pty path within %d s" % timeout)
        first = self.popen.stdout.readline().decode(errors="replace").strip()
        if not first:
            raise HarnessError("simulator ended early; see %s" % self._stderr.name)
        self.pty_path = first
        wait_until(lambda: os.path.exists(self.link) and os.path.exists(self.control_path), timeout,
                   what="simulator link and control socket")
        log("torva_sim (pid %d) on %s" % (self.popen.pid, self.pty_path))
        return self

    def running(self):
        return self.popen is not None and self.popen.poll() is None

    def control(self, command, timeout=5.0):
        """Sends one control command; returns the reply line, if any came within a short wait."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as conn:
            conn.settimeout(timeout)
            conn.connect(self.control_path)
            conn.sendall((command + "\n").encode())
            conn.shutdown(socket.SHUT_WR)
            chunks = []
            try:
                while True:
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    chunks.append(chunk)
            except socket.timeout:
                pass
        answer = b"".join(chunks).decode(errors="replace").strip()
        if answer.startswith("error"):
            raise HarnessError("simulator refused %r: %s" % (command, answer))
        return answer

    def state(self):
        return json.loads(self.control("state").splitlines()[-1])

    def events(self):
        if not os.path.exists(self.log_path):
            return []
        events = []
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            for line in f:
                line = line.strip()
                if line:
                    try:
                        events.append(json.loads(line))
                    except ValueError:
                        pass  # a line being written right now
        return events

    def commands(self):
        """[(t, command text)] of every command the simulator recognised, in order."""
        return [(e["t"], e.get("bytes", "")) for e in self.events() if e.get("event") == "command"]

    def unknown_bytes(self):
        """What the simulator received that is no command of the controller's set."""
        return [e.get("bytes") for e in self.events() if e.get("event") == "unknown"]

    def wait_commands(self, predicate, timeout, what="commands"):
        return wait_until(lambda: predicate(self.commands()), timeout, interval=0.1, what=what)

    def stop(self):
        if self.popen is not None and self.popen.poll() is None:
            stop_process(self.popen, "torva_sim")
        if self._cleanup:
            forget(self._cleanup)
            self._cleanup = None
        remove_link(self.link)
        shutil.rmtree(os.path.dirname(self.control_path), ignore_errors=True)
        if self.popen is not None and self.popen.stdout:
            self.popen.stdout.close()
        if self._stderr:
            self._stderr.close()
            self._stderr = None


def remove_link(link):
    """Removes the COM port's link once its pty is gone: pty numbers are reused, and a stale link could
    lead the program to another process's terminal."""
    if os.path.islink(link):
        os.unlink(link)



class Program:
    """torva.exe under Wine; its unix process id is the Windows process, so its exit status is the exit code."""

    def __init__(self, prefix, exe, workdir, bitmaps=True):
        self.prefix = prefix
        self.exe = os.path.abspath(exe)
        self.workdir = workdir
        self.bitmaps = bitmaps
        self.popen = None
        self._cleanup = None
        self._output = None

    def start(self):
        if not os.path.exists(self.exe):
            raise HarnessError("%s not built (cmake --preset windows && cmake --build --preset windows)"
                               % self.exe)
        prepare_workdir(self.workdir, self.bitmaps)
        self._output = open(os.path.join(self.workdir, "program-output.txt"), "wb")
        self.popen = subprocess.Popen(["wine", self.exe], cwd=self.workdir, env=self.prefix.env(),
                                      stdin=subprocess.DEVNULL, stdout=self._output, stderr=subprocess.STDOUT,
                                      start_new_session=True)
        self._cleanup = on_cleanup(self.stop)
        log("torva.exe (pid %d) in %s" % (self.popen.pid, self.workdir))
        return self

    def running(self):
        return self.popen is not None and self.popen.poll() is None

    def wait_exit(self, timeout=15):
        try:
            return self.popen.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError("program still running %d s later" % timeout)

    def output(self):
        path = os.path.join(self.workdir, "program-output.txt")
        with open(path, "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        stop_process(self.popen, "torva.exe")
        if self._output:
            self._output.close()
            self._output = None
        if self._cleanup:
            forget(self._cleanup)
            self._cleanup = None


def prepare_workdir(workdir, bitmaps=True):
    """The program reads its four bitmaps from the working directory; copy them from bitmaps/ if present,
    or (bitmaps=False) make sure none is there."""
    os.makedirs(workdir, exist_ok=True)
    source = os.path.join(REPO_ROOT, "bitmaps")
    for name, *_ in read_pictures():
        path = os.path.join(source, name)
        target = os.path.join(workdir, name)
        if not bitmaps:
            if os.path.exists(target):
                os.unlink(target)
        elif os.path.exists(path):
            shutil.copyfile(path, target)

