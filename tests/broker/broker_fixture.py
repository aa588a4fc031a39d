"""What the broker tests share: a real mosquitto broker of the test's own on 127.0.0.1 at a free port (its own
config file, persistence saved every second or as asked, killed with SIGKILL and started again on the same port
and store), mosquitto_sub to read topics and retained messages, a CA and a broker certificate made by openssl,
and audit records that carry a chain (seq, prev, station) as the station writes them, appended to a log.
"""

import getpass
import hashlib
import json
import os
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
import torvactl_fixture as fixture  # noqa: E402
from torvactl_fixture import FAST_LINE, GOLDEN, free_port, wine_rig  # noqa: E402

STATION = socket.gethostname()


def topic_level(name):
    """The station's rule for a name as one topic level."""
    name = name[1:] if name.startswith("/") else name
    return "".join(c if c.isascii() and (c.isalnum() or c in ".-_") else "_" for c in name)


class Broker:
    """mosquitto on 127.0.0.1:port with its config and store in folder; stopped by its pid."""

    def __init__(self, folder, tls=None, password_file=None, autosave=1, extra=(), log_types=("all",)):
        """autosave: seconds between saves of the store; extra: more lines of its configuration; log_types: what
        its log holds (a bench's hundred thousand messages would fill it with their lines)."""
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.port = free_port()
        self.tls = tls
        self.config = os.path.join(folder, "mosquitto.conf")
        lines = ["listener %d 127.0.0.1" % self.port,
                 "persistence true",
                 "persistence_location %s/" % folder,
                 "autosave_interval %d" % autosave,
                 # A collector away for long must find every record waiting.
                 "max_queued_messages 0",
                 "log_dest file %s" % os.path.join(folder, "broker.log")]
        lines += ["log_type %s" % kind for kind in log_types]
        # Run as root, mosquitto would switch to its own user, which cannot write the store here.
        lines += ["user %s" % getpass.getuser()]
        if tls:
            lines += ["cafile %s" % tls["ca"], "certfile %s" % tls["cert"], "keyfile %s" % tls["key"]]
        if password_file:
            lines += ["allow_anonymous false", "password_file %s" % password_file]
        elif not any(line.startswith("allow_anonymous") for line in extra):
            lines += ["allow_anonymous true"]
        lines += list(extra)
        with open(self.config, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.popen = None

    def start(self):
        self.popen = subprocess.Popen(["mosquitto", "-c", self.config], stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        wine_rig.wait_until(self.accepts, 10, what="mosquitto on port %d" % self.port)
        return self

    def accepts(self):
        if self.popen.poll() is not None:
            raise wine_rig.HarnessError("mosquitto ended at its start; see %s" % self.folder)
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                return True
        except OSError:
            return False

    def kill(self):
        """As a power cut would: no goodbye, no last save."""
        if self.popen and self.popen.poll() is None:
            self.popen.send_signal(signal.SIGKILL)
            self.popen.wait()

    def stop(self):
        if self.popen and self.popen.poll() is None:
            self.popen.terminate()
            try:
                self.popen.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.kill()

    def said(self, text):
        """How many lines of the broker's log hold text."""
        path = os.path.join(self.folder, "broker.log")
        if not os.path.exists(path):
            return 0
        with open(path, errors="replace") as f:
            return sum(1 for line in f if text in line)

    @property
    def url_base(self):
        return "%s://127.0.0.1:%d" % ("mqtts" if self.tls else "mqtt", self.port)

    def subscribe(self, topic, count, timeout=10, retained_only=True):
        """Up to count messages on topic as (topic, payload), via mosquitto_sub."""
        command = ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(self.port), "-t", topic, "-v", "-C", str(count),
                   "-W", str(timeout)]
        if retained_only:
            command.append("--retained-only")
        result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=timeout + 10)
        return [tuple(line.split(" ", 1)) for line in result.stdout.splitlines()]

    def retained(self, topic, timeout=3):
        """The retained message's payload on topic, or None."""
        messages = self.subscribe(topic, 1, timeout)
        return messages[0][1] if messages else None


def collected(log):
    """The seq LOG.collected holds: the collector's last word on the station's own record, 0 for none."""
    try:
        with open(log + ".collected") as f:
            return json.loads(f.read())["seq"]
    except (OSError, ValueError, KeyError):
        return 0


def make_certificates(folder, host="127.0.0.1"):
    """A CA and a broker certificate it signs for host (as an IP address in the SAN), made by openssl; and
    a second CA that signs nothing here."""
    def openssl(*args):
        subprocess.run(["openssl"] + list(args), cwd=folder, check=True, capture_output=True)
    os.makedirs(folder, exist_ok=True)
    for ca in ("ca", "other-ca"):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Plant test %s" % ca,
                "-keyout", ca + ".key", "-out", ca + ".pem")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=%s" % host, "-keyout", "broker.key",
            "-out", "broker.csr")
    with open(os.path.join(folder, "san.cnf"), "w") as f:
        f.write("subjectAltName = IP:%s\n" % host)
    openssl("x509", "-req", "-in", "broker.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "2", "-extfile", "san.cnf", "-out", "broker.pem")
    for name in ("ca.pem", "broker.pem", "broker.key"):
        os.chmod(os.path.join(folder, name), 0o644)
    return {"ca": os.path.join(folder, "ca.pem"), "cert": os.path.join(folder, "broker.pem"),
            "key": os.path.join(folder, "broker.key"), "other_ca": os.path.join(folder, "other-ca.pem")}


def make_client_certificate(folder, name):
    """A client certificate and its key, its common name name, signed by make_certificates' CA in folder."""
    def openssl(*args):
        subprocess.run(["openssl"] + list(args), cwd=folder, check=True, capture_output=True)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=%s" % name, "-keyout", name + ".key",
            "-out", name + ".csr")
    openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "2", "-out", name + ".pem")
    return ["--mqtt-cert", os.path.join(folder, name + ".pem"), "--mqtt-key", os.path.join(folder, name + ".key")]


def docs_block(page, first_line):
    """The lines of the fenced block of docs/PAGE whose first line is first_line, that line left out."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", page)
    with open(path) as f:
        blocks = f.read().split("```")
    for block in blocks[1::2]:
        lines = block.strip("\n").split("\n")
        if lines[0].strip() == first_line:
            return lines[1:]
    raise AssertionError("no block starting %r in %s" % (first_line, path))


class ChainedLog:
    """Records as the station writes them, with their chain, appended one whole line at a time."""

    def __init__(self, path, station=STATION, tag=""):
        """tag tells apart the units of two logs that are otherwise alike."""
        self.path = path
        self.station = station
        self.tag = tag
        self.seq = 0
        self.prev = None

    def append(self, count=1, result="pass", idnum=None, when=None):
        """idnum: the unit's (by default one of its own per record); when: the time in seconds since 1970 (now by
        default)."""
        lines = []
        for _ in range(count):
            self.seq += 1
            record = {"time": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(when)), "device": "/dev/ttyUSB0",
                      "idnum": idnum or "TV-%s%05d" % (self.tag, self.seq), "code": "R2.17", "before": GOLDEN,
                      "after": GOLDEN,
                      "result": result, "differs": [], "why": None, "secs": 21.5, "seq": self.seq,
                      "prev": self.prev, "recipe": "0" * 64, "golden": GOLDEN, "station": self.station,
                      "order": None, "lot": None, "operator": None, "tool": "torvactl 1.0.0"}
            line = json.dumps(record) + "\n"
            self.prev = hashlib.sha256(line.encode()).hexdigest()
            lines.append(line)
            with open(self.path, "a") as f:
                f.write(line)
        return lines


def chained_lines(path):
    """{(station, seq): line} of the log's records that carry a chain, and the lines in file order."""
    keyed, ordered = {}, []
    if not os.path.exists(path):
        return keyed, ordered
    with open(path) as f:
        for line in f:
            if not line.endswith("\n"):
                continue
            try:
                record = json.loads(line)
            except ValueError:
                continue
            if isinstance(record, dict) and "seq" in record and "station" in record:
                keyed.setdefault((record["station"], record["seq"]), []).append(line)
                ordered.append(line)
    return keyed, ordered


class Process:
    """A torvactl process with its stdout and stderr in files, readable while it runs."""

    def __init__(self, folder, name, command, env=None):
        self.out_path = os.path.join(folder, name + ".out")
        self.err_path = os.path.join(folder, name + ".err")
        with open(self.out_path, "ab") as out, open(self.err_path, "ab") as err:
            self.popen = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                          env=dict(os.environ, **(env or {})))

    def err(self):
        with open(self.err_path, errors="replace") as f:
            return f.read()

    def out(self):
        with open(self.out_path, errors="replace") as f:
            return f.read()

    def signal(self, signum, timeout=30):
        self.popen.send_signal(signum)
        return self.popen.wait(timeout=timeout)

    def kill(self):
        if self.popen.poll() is None:
            self.popen.kill()
            self.popen.wait()

    def wait_said(self, text, timeout=60):
        # A bound for a station that never says it: a niced full ./test once took more than 20 s for a station
        # to start, connect over TLS, publish and hear the broker's refusal.
        wine_rig.wait_until(lambda: text in self.err(), timeout, what="%r on stderr" % text)


def main():
    fixture.main()
