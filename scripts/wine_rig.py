"""The Wine rig shared by ./run, the end-to-end tests and the benchmarks: torva.exe under Wine against
the simulated controller or a real programming box.

Every process started here gets its own session, so a Ctrl-C reaches only the Python process, which
then ends the others in order.

Pieces, each owning the processes it starts (stopped by process id, never by name):
  Display    an Xvfb server on an unused display number
  WinePrefix a 64-bit prefix without install prompts, its COM mapping and the serial-device map
  Simulator  torva_sim with its pty link, JSON log and control socket
  Program    the program itself, found on the display with xdotool
Python standard library only.
"""

import atexit
import json
import os
import random
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

WINDOW_TITLE = "Torva motor speed programmer"
WINDOW_CLASS = "WINDOWS2"
SERIALCOMM_KEY = r"HKLM\HARDWARE\DEVICEMAP\SERIALCOMM"
PORTS_KEY = r"HKLM\Software\Wine\Ports"
X11_DRIVER_KEY = r"HKCU\Software\Wine\X11 Driver"
# The first name the program looks for; a USB-to-serial driver of the box lists itself under it.
BOX_VALUE_NAME = r"\Device\silabser0"
COM_PORT = "COM7"

REPO_ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
PICTURES_LIST = os.path.join(REPO_ROOT, "bitmaps", "pictures.tsv")


class HarnessError(RuntimeError):
    pass


def read_pictures(path=PICTURES_LIST):
    """The pictures the window paints, from bitmaps/pictures.tsv: [(file, x, y, width, height)]."""
    pictures = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                name, *numbers = line.split()
                pictures.append((name,) + tuple(int(n) for n in numbers))
    return pictures


def log(message):
    print("[torva %s] %s" % (time.strftime("%H:%M:%S"), message), file=sys.stderr, flush=True)


# ---------------------------------------------------------------- cleanup

_cleanups = []


def on_cleanup(action):
    """Registers an action to run at exit (also on SIGTERM/SIGINT/SIGHUP); returns a handle for forget()."""
    _cleanups.append(action)
    return action


def forget(action):
    if action in _cleanups:
        _cleanups.remove(action)


def run_cleanups():
    while _cleanups:
        action = _cleanups.pop()
        try:
            action()
        except Exception as error:  # keep going: the other processes must still be stopped
            log("cleanup failed: %r" % (error,))


def _exit_on_signal(signum, _frame):
    # Not an exception: unittest would count it as one test's error and go on with the next test.
    log("signal %d: stopping everything started here" % signum)
    run_cleanups()
    os._exit(128 + signum)


def install_signal_handlers():
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, _exit_on_signal)
    signal.signal(signal.SIGINT, signal.default_int_handler)


atexit.register(run_cleanups)


def stop_process(popen, name, grace=3.0):
    """Ends one process we started: SIGTERM, then SIGKILL after the grace period."""
    if popen is None or popen.poll() is not None:
        return
    try:
        popen.send_signal(signal.SIGTERM)
        popen.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        log("%s (pid %d) ignored SIGTERM; killing" % (name, popen.pid))
        popen.kill()
        popen.wait(timeout=grace)
    except ProcessLookupError:
        pass


def wait_until(predicate, timeout, interval=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise HarnessError("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def run_captured(command, env, timeout, cwd=None):
    """Runs a command and returns (exit code, stdout, stderr).

    Output goes through temporary files, not pipes: the Wine services that the first Wine program of a
    server starts inherit its output handles and live on, so reading a pipe to its end would hang."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        popen = subprocess.Popen(command, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                 start_new_session=True)
        try:
            code = popen.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            popen.kill()
            popen.wait()
            raise HarnessError("%s timed out after %d s" % (" ".join(command), timeout))
        out.seek(0)
        err.seek(0)
        decode = lambda data: data.decode(errors="replace").replace("\r\n", "\n")
        return code, decode(out.read()), decode(err.read())


def require_tool(name):
    path = shutil.which(name)
    if path is None:
        raise HarnessError("%s not found; run scripts/packages.sh (./test or ./run installs it)" % name)
    return path


# ---------------------------------------------------------------- display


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

    def click_at(self, x, y, button=1):
        """A real click at screen position (x, y); without a virtual desktop Wine's screen is the X root."""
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


# ---------------------------------------------------------------- wine prefix


class WinePrefix:
    """A 64-bit Wine prefix that boots without Mono/Gecko prompts; its server is started and ended here."""

    READY_MARK = ".torva-prefix-ready"

    def __init__(self, path, display=None):
        self.path = os.path.abspath(path)
        self.display = display
        self._cleanup = None

    def env(self, extra=None):
        env = dict(os.environ)
        env.update({"WINEPREFIX": self.path, "WINEARCH": "win64", "WINEDEBUG": "-all",
                    "WINEDLLOVERRIDES": "mscoree,mshtml="})
        if self.display is not None:
            env.update(self.display.env())
        else:
            env.pop("DISPLAY", None)
        if extra:
            env.update(extra)
        return env

    def run(self, args, timeout=120, check=True):
        code, out, err = run_captured(["wine"] + list(args), self.env(), timeout)
        if check and code != 0:
            raise HarnessError("wine %s failed (%d): %s" % (" ".join(args), code, err.strip()[-500:]))
        return subprocess.CompletedProcess(args, code, out, err)

    def wineserver(self, *args, timeout=60):
        return subprocess.run(["wineserver"] + list(args), env=self.env(), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=timeout)

    def ready(self):
        return os.path.exists(os.path.join(self.path, self.READY_MARK))

    def ensure(self, port_links, template=None):
        """Makes the prefix once and maps each COM name to its unix path.

        The prefix is a copy of `template` when given (a second or two), otherwise booted afresh (about
        15 s). port_links: {"COM7": "/path/to/symlink"}. The mapping is stored in the prefix, so Wine's
        mount manager makes dosdevices/comN at every server start."""
        require_tool("wine")
        require_tool("wineserver")
        mark = os.path.join(self.path, self.READY_MARK)
        if os.path.isdir(self.path) and not os.path.exists(mark):
            log("removing unfinished prefix %s" % self.path)
            self.wineserver("-k")
            shutil.rmtree(self.path)
        if not os.path.exists(mark):
            started = time.monotonic()
            if template:
                self._copy_from(template)
            else:
                self._boot()
            log("prefix %s ready in %.1f s" % (self.path, time.monotonic() - started))
        wanted = {name: path for name, path in port_links.items() if self.port_mapping(name) != path}
        if wanted:
            for name, path in wanted.items():
                self.run(["reg", "add", PORTS_KEY, "/v", name, "/t", "REG_SZ", "/d", path, "/f"])
            # Let the server write the registry out before anything else touches the prefix.
            self._wait_server_gone()
        with open(mark, "w") as f:
            f.write("ok\n")
        return self

    def _boot(self):
        log("creating Wine prefix %s" % self.path)
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        self.run(["wineboot", "-i"], timeout=300)
        self._wait_server_gone()

    def _copy_from(self, template):
        """Copies a finished prefix whose server has ended; the copy appears whole or not at all."""
        if not template.ready():
            raise HarnessError("template prefix %s is not finished" % template.path)
        template.wineserver("-w", timeout=120)
        log("copying Wine prefix %s to %s" % (template.path, self.path))
        partial = self.path + ".partial"
        shutil.rmtree(partial, ignore_errors=True)
        shutil.copytree(template.path, partial, symlinks=True)
        os.rename(partial, self.path)

    def port_mapping(self, name):
        system_reg = os.path.join(self.path, "system.reg")
        if not os.path.exists(system_reg):
            return None
        with open(system_reg, encoding="utf-8", errors="replace") as f:
            text = f.read()
        section = text.find("[Software\\\\Wine\\\\Ports]")
        if section < 0:
            return None
        end = text.find("\n[", section + 1)
        body = text[section:end if end >= 0 else len(text)]
        for line in body.splitlines():
            if line.startswith('"%s"=' % name):
                return line.split("=", 1)[1].strip().strip('"').replace("\\\\", "\\")
        return None

    def _wait_server_gone(self):
        self.wineserver("-w", timeout=120)

    def start_server(self, com_ports=(COM_PORT,), timeout=60):
        """Starts the Wine server and waits until the mount manager has listed the COM ports."""
        self.wineserver("-k")  # a server left over from a killed run of ours, same prefix
        self.wineserver("-w")
        if self.wineserver("-p").returncode != 0:
            raise HarnessError("wineserver -p failed for %s" % self.path)
        self._cleanup = on_cleanup(self.stop_server)
        # Right after the start the mount manager may not have made the key yet.
        wait_until(lambda: all(p in (self.serialcomm() or {}).values() for p in com_ports), timeout, interval=0.3,
                   what="%s in the serial-device map" % ", ".join(com_ports))
        return self

    def stop_server(self):
        self.wineserver("-k")
        self.wineserver("-w")
        if self._cleanup:
            forget(self._cleanup)
            self._cleanup = None

    def restart_server(self, com_ports=(COM_PORT,)):
        """The serial-device map is volatile: a restart rebuilds it from the mount manager's ports."""
        self.stop_server()
        return self.start_server(com_ports)

    def draw_own_frames(self, on):
        """Without a window manager nobody draws title bars; Wine then draws them itself (caption, close
        box) when its windows are unmanaged. With a window manager, leave them managed."""
        if on:
            self.run(["reg", "add", X11_DRIVER_KEY, "/v", "Managed", "/t", "REG_SZ", "/d", "N", "/f"])
        else:
            self.run(["reg", "delete", X11_DRIVER_KEY, "/v", "Managed", "/f"], check=False)

    def serialcomm(self):
        """The serial-device map as {value name: data}; None when the key itself is missing."""
        result = self.run(["reg", "query", SERIALCOMM_KEY], check=False, timeout=30)
        if result.returncode != 0:
            return None
        values = {}
        for line in result.stdout.splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) == 3 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2]
        return values

    def set_serialcomm(self, name, data):
        self.run(["reg", "add", SERIALCOMM_KEY, "/v", name, "/t", "REG_SZ", "/d", data, "/f"])
        got = self.serialcomm() or {}
        if got.get(name) != data:
            raise HarnessError("serial-device map value %s did not take: %r" % (name, got))

    def delete_serialcomm(self, name):
        self.run(["reg", "delete", SERIALCOMM_KEY, "/v", name, "/f"], check=False)

    def delete_serialcomm_key(self):
        self.run(["reg", "delete", SERIALCOMM_KEY, "/f"])

    def list_box(self, name=BOX_VALUE_NAME, port=COM_PORT):
        """Makes the serial-device map name the program's box: only this one of the names it looks for."""
        current = self.serialcomm() or {}
        for other in program_value_names():
            if other != name and other in current:
                self.delete_serialcomm(other)
        self.set_serialcomm(name, port)

    def unlist_box(self):
        current = self.serialcomm() or {}
        for name in program_value_names():
            if name in current:
                self.delete_serialcomm(name)


def program_value_names():
    return [r"\Device\silabser0", r"\Device\slabser0"] + [r"\Device\VCP%d" % n for n in range(30)]


# ---------------------------------------------------------------- simulator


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


# ---------------------------------------------------------------- program and probe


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
