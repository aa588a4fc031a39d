"""The rig's Wine prefix: made once (booted or copied from a template), its COM mapping, its server, and the
serial-device map the program looks for its box in. Python standard library only.
"""

import os
import shutil
import subprocess
import time

from rig_process import HarnessError, forget, log, on_cleanup, require_tool, run_captured, wait_until

SERIALCOMM_KEY = r"HKLM\HARDWARE\DEVICEMAP\SERIALCOMM"
PORTS_KEY = r"HKLM\Software\Wine\Ports"
X11_DRIVER_KEY = r"HKCU\Software\Wine\X11 Driver"
# The first name the program looks for; a USB-to-serial driver of the box lists itself under it.
BOX_VALUE_NAME = r"\Device\silabser0"
COM_PORT = "COM7"
# A change of the serial-device map is written again until a read-back shows it, for at most this long, and
# a query that did not run is run again: Wine now and then fails to get a program going at all, and a reg
# that never ran must not read as a map without the value.
MAP_SETTLE_SECONDS = 30
MAP_RETRY_SECONDS = 0.3
# What reg says (on its standard output) of a key that is not there: the map's only absence, told from a reg
# that failed.
KEY_MISSING = "Unable to find the specified registry key"


class WinePrefix:
    """A 64-bit Wine prefix that boots without Mono/Gecko prompts; its server is started and ended here."""

    READY_MARK = ".torva-prefix-ready"

    def __init__(self, path, display=None):
        self.path = os.path.abspath(path)
        self.display = display
        self._cleanup = None
        self._before_stop = []

    def env(self, extra=None):
        env = dict(os.environ)
        # No Mono or Gecko to install, and no desktop menu entries to make at each session's start.
        env.update({"WINEPREFIX": self.path, "WINEARCH": "win64", "WINEDEBUG": "-all",
                    "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d"})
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

    def before_server_stops(self, action):
        """Registers an action that ends a Wine process of ours in this prefix before its server stops (a
        restart too): it then leaves in order instead of being killed with the server."""
        self._before_stop.append(action)

    def stop_server(self):
        for action in self._before_stop:
            action()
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
        """The serial-device map as {value name: data}; None when the key itself is missing. A query that failed
        otherwise is run again, up to MAP_SETTLE_SECONDS; HarnessError with its output after that."""
        return self._read_map(time.monotonic() + MAP_SETTLE_SECONDS)

    def _read_map(self, deadline):
        while True:
            result = self.run(["reg", "query", SERIALCOMM_KEY], check=False, timeout=30)
            if result.returncode == 0:
                return parse_reg_values(result.stdout)
            if KEY_MISSING in result.stdout + result.stderr:
                return None
            failure = "reg query ended with %d: %s" % (result.returncode, said_by(result))
            if time.monotonic() >= deadline:
                raise HarnessError("the serial-device map could not be read: %s" % failure)
            log("the serial-device map could not be read (%s); reading it again" % failure)
            time.sleep(MAP_RETRY_SECONDS)

    def change_serialcomm(self, wanted):
        """Makes the serial-device map hold wanted ({value name: its data, or None for no such value}): what
        differs is written, then read back, and written again while it has not taken, at most
        MAP_SETTLE_SECONDS; HarnessError naming the values, what was read and what reg said after that."""
        deadline = time.monotonic() + MAP_SETTLE_SECONDS
        writes, said, first = 0, [], {}
        while True:
            current = self._read_map(deadline)
            differs = {name: data for name, data in wanted.items() if (current or {}).get(name) != data}
            first = first or differs
            if not differs:
                if writes > 1:
                    log("serial-device map %s took at write %d" % (first, writes))
                return
            if writes:
                seen = "no map" if current is None else repr(current)
                if time.monotonic() >= deadline:
                    raise HarnessError("serial-device map %s did not take in %d writes over %d s: read %s; reg said "
                                       "%s" % (differs, writes, MAP_SETTLE_SECONDS, seen, "; ".join(said) or "nothing"))
                log("serial-device map %s did not take: read %s; writing it again" % (differs, seen))
                time.sleep(MAP_RETRY_SECONDS)
            said = []
            for name, data in differs.items():
                if data is None:
                    result = self.run(["reg", "delete", SERIALCOMM_KEY, "/v", name, "/f"], check=False)
                else:
                    result = self.run(["reg", "add", SERIALCOMM_KEY, "/v", name, "/t", "REG_SZ", "/d", data, "/f"],
                                      check=False)
                if result.returncode != 0:
                    said.append("%s %s: %d %s" % ("delete" if data is None else "add", name, result.returncode,
                                                  said_by(result)))
            writes += 1

    def set_serialcomm(self, name, data):
        self.change_serialcomm({name: data})

    def delete_serialcomm(self, name):
        self.change_serialcomm({name: None})

    def delete_serialcomm_key(self):
        self.run(["reg", "delete", SERIALCOMM_KEY, "/f"])

    def list_box(self, name=BOX_VALUE_NAME, port=COM_PORT):
        """Makes the serial-device map name the program's box: only this one of the names it looks for."""
        wanted = {other: None for other in program_value_names()}
        wanted[name] = port
        self.change_serialcomm(wanted)

    def unlist_box(self):
        self.change_serialcomm({name: None for name in program_value_names()})


def program_value_names():
    return [r"\Device\silabser0", r"\Device\slabser0"] + [r"\Device\VCP%d" % n for n in range(30)]


def parse_reg_values(output):
    """{value name: data} of what reg query printed for one key."""
    values = {}
    for line in output.splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) == 3 and parts[1].startswith("REG_"):
            values[parts[0]] = parts[2]
    return values


def said_by(result):
    """The end of what a reg run printed, for a message."""
    return (result.stderr.strip() or result.stdout.strip() or "nothing")[-300:]

