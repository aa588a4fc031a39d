#!/usr/bin/env python3
"""The station's status over HTTP (--listen): the page, /status.json and /metrics read while units pass and
fail on simulators, /metrics checked by promtool, the page rendered by headless Chromium at a desktop's and a
phone's width, the refusals before any box opens, and clients that misbehave while a unit is programmed,
whose batch must keep its pauses. Every request goes to 127.0.0.1, bounded in count and time.

    test_status_server.py --torvactl PATH --sim PATH [--keep DIR] [--pauses] [unittest arguments]

--pauses holds the batch's pauses to the window's schedule under the bad clients; only for a torvactl built
without sanitizers (pauses_under_load.sh builds one): AddressSanitizer's build, several times slower, is late
by tens of milliseconds under such load.
"""

import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "report"))
import torvactl_fixture as fixture  # noqa: E402
from torvactl_fixture import DONE, FAILED, MISMATCH, USAGE, GOLDEN, GOLDEN_BATCH, wine_rig  # noqa: E402
from test_report import FAIL_RED, PASS_GREEN, png_pixels  # noqa: E402

KEEP = None
PAUSES = False
HOST = "127.0.0.1"
STATUS_KEYS = {"station", "order", "lot", "operator", "recipe", "head", "started", "boxes", "totals"}
BOX_KEYS = {"device", "step", "unit", "secs", "up", "last_unit", "last_result"}
RESULTS = ("pass", "fail", "error", "interrupted")
FIELDS = ("speed_nc", "speed_n", "speed_p", "direction", "reversing")
# The window's batch: "*stop", 350 ms, then 500 ms after each setting; the simulator logs a command at its
# last byte, a thirtieth of a second per byte after it was written.
BATCH_SCHEDULE = [0.35, 0.5, 0.5, 0.5, 0.5]
BYTE_SECS = 1 / 30
PAUSE_TOLERANCE = 0.015
REFUSED = "HTTP/1.1 503 Service Unavailable"


def free_port():
    with socket.socket() as probe:
        probe.bind((HOST, 0))
        return probe.getsockname()[1]


def metric_samples(text):
    """{'name{labels}': value} of every sample line."""
    samples = {}
    for line in text.splitlines():
        if line and not line.startswith("#"):
            name, value = line.rsplit(" ", 1)
            samples[name] = float(value)
    return samples


def promtool(text):
    result = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True, text=True,
                            timeout=60)
    return result.returncode, result.stdout + result.stderr


def batch_pause_deviations(sim):
    """Each batch's pauses less the window's schedule, from the paced simulator's log."""
    commands = sim.commands()
    deviations = []
    for i, (_, command) in enumerate(commands):
        batch = commands[i - 1:i + len(GOLDEN_BATCH)]
        if command == GOLDEN_BATCH[0] and [c for _, c in batch] == ["*stop"] + GOLDEN_BATCH:
            written = [t - len(c) * BYTE_SECS for t, c in batch]
            deviations.append([b - a - nominal for a, b, nominal in zip(written, written[1:], BATCH_SCHEDULE)])
    return deviations


class StatusTestCase(unittest.TestCase):
    """A station of `boxes` boxes, a simulator behind each, serving its status on a port of its own."""
    boxes = 2
    # Paced as a real box is: the station's timing expects 300 baud.
    sim_args = ()

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="torvactl-status-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.sims = []
        for i in range(self.boxes):
            sim = wine_rig.Simulator(fixture.SIM, os.path.join(self.dir, "sim%d" % i),
                                     os.path.join(self.dir, "box%d" % i),
                                     list(self.sim_args) + ["--id", "TV-%s1" % "ABCD"[i]])
            sim.start()
            self.addCleanup(sim.stop)
            self.sims.append(sim)
        self.golden = os.path.join(self.dir, "golden.json")
        with open(self.golden, "w") as f:
            json.dump(GOLDEN, f)
        self.audit = os.path.join(self.dir, "audit.jsonl")
        self.port = free_port()

    def station_command(self, listen=None):
        command = [fixture.TORVACTL, "station", "--from", self.golden, "--log", self.audit,
                   "--listen", listen or "%s:%d" % (HOST, self.port)]
        for sim in self.sims:
            command += ["--device", sim.link]
        return command

    def start_station(self):
        process = subprocess.Popen(self.station_command(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.communicate()))
        wine_rig.wait_until(lambda: self.answers() or process.poll() is not None, 20, what="the status server")
        if process.poll() is not None:
            self.fail("the station ended: %s" % process.stderr.read())
        return process

    def answers(self):
        try:
            return self.get("/status.json")[0] == 200
        except OSError:
            return False

    def get(self, path, method="GET"):
        connection = http.client.HTTPConnection(HOST, self.port, timeout=10)
        try:
            connection.request(method, path)
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def wait_boxes_up(self):
        """Every box's port open: a Ctrl-C before would interrupt its opening."""
        wine_rig.wait_until(lambda: all(box["up"] for box in self.status()["boxes"]), 30, what="the boxes open")

    def status(self):
        status, headers, body = self.get("/status.json")
        self.assertEqual((status, headers["Content-Type"]), (200, "application/json"))
        return json.loads(body)

    def metrics(self):
        status, headers, body = self.get("/metrics")
        self.assertEqual((status, headers["Content-Type"]), (200, "text/plain; version=0.0.4; charset=utf-8"))
        text = body.decode()
        code, said = promtool(text)
        self.assertEqual(code, 0, said)
        return text, metric_samples(text)

    def records(self):
        return fixture.audit_records(self.audit)

    def wait_records(self, count, timeout=60):
        wine_rig.wait_until(lambda: len(self.records()) >= count, timeout, what="%d audit records" % count)

    def stop(self, process):
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=30)
        return process.returncode, out, err


def box_label(sim, result=None):
    labels = 'station="",box="%s"' % sim.link
    return labels + (',result="%s"' % result if result else "")


class StatusResourcesTests(StatusTestCase):
    def test_each_resource_follows_units_that_pass_and_fail(self):
        for sim in self.sims:
            sim.control("unplug 600")
        station = self.start_station()
        first = self.status()
        self.assertEqual(set(first), STATUS_KEYS)
        for key in ("station", "order", "lot", "operator", "recipe", "head"):
            self.assertIsNone(first[key], key)
        self.assertRegex(first["started"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual([b["device"] for b in first["boxes"]], [sim.link for sim in self.sims])
        for box in first["boxes"]:
            self.assertEqual(set(box), BOX_KEYS)
            self.assertEqual((box["unit"], box["last_unit"], box["last_result"]), (None, None, None))
            self.assertIn(box["step"], ("waiting", "reading"))
        self.assertEqual(first["totals"], {"passed": 0, "failed": 0, "errors": 0, "interrupted": 0})
        _, samples = self.metrics()
        for sim in self.sims:
            for result in RESULTS:
                self.assertEqual(samples["torva_units_total{%s}" % box_label(sim, result)], 0)
        for field in FIELDS:
            self.assertEqual(samples['torva_field_failures_total{station="",field="%s"}' % field], 0)
        self.assertEqual(samples["torva_log_records_total"], 0)
        self.assertEqual(samples["torva_last_record_timestamp_seconds"], 0)
        self.assertEqual(samples['torva_build_info{version="1.0.0"}'], 1)

        # Box A's unit passes; box B's holds its C-N, so it fails.
        self.sims[1].control("ignore speed-n")
        for sim in self.sims:
            sim.control("unplug 0.1")
        self.wait_records(2)
        now = time.time()
        status = self.status()
        self.assertEqual(status["totals"], {"passed": 1, "failed": 1, "errors": 0, "interrupted": 0}, self.records())
        self.assertEqual([(b["last_unit"], b["last_result"]) for b in status["boxes"]],
                         [("TV-A1", "pass"), ("TV-B1", "fail")])
        for box in status["boxes"]:
            self.assertEqual((box["step"], box["up"]), ("remove the unit", True))
            self.assertGreaterEqual(box["secs"], 0)
        text, samples = self.metrics()
        self.assertEqual(samples["torva_units_total{%s}" % box_label(self.sims[0], "pass")], 1)
        self.assertEqual(samples["torva_units_total{%s}" % box_label(self.sims[1], "fail")], 1)
        self.assertEqual(samples["torva_units_total{%s}" % box_label(self.sims[1], "pass")], 0)
        self.assertEqual(samples['torva_field_failures_total{station="",field="speed_n"}'], 1)
        self.assertEqual(samples['torva_field_failures_total{station="",field="speed_nc"}'], 0)
        self.assertEqual(samples["torva_log_records_total"], 2)
        self.assertLess(abs(samples["torva_last_record_timestamp_seconds"] - now), 30)
        for sim, record in zip(self.sims, sorted(self.records(), key=lambda r: r["device"])):
            self.assertEqual(samples["torva_unit_duration_seconds_count{%s}" % box_label(sim)], 1)
            self.assertEqual(samples['torva_unit_duration_seconds_bucket{%s,le="+Inf"}' % box_label(sim)], 1)
            self.assertAlmostEqual(samples["torva_unit_duration_seconds_sum{%s}" % box_label(sim)], record["secs"],
                                   delta=0.1)
            self.assertEqual(samples["torva_box_up{%s}" % box_label(sim)], 1)

        status_code, headers, page = self.get("/")
        self.assertEqual((status_code, headers["Content-Type"]), (200, "text/html; charset=utf-8"))
        page = page.decode()
        self.assertIn('<meta http-equiv="refresh" content="2">', page)
        for text in [sim.link for sim in self.sims] + ["TV-A1", "TV-B1", "C-N", "remove the unit"]:
            self.assertIn(text, page)
        self.assertEqual(len(re.findall(r"<tr style=", page)), 4, "two boxes and two records")

        # A box whose simulator stops is gone and down; the other goes on.
        self.sims[1].stop()
        wine_rig.wait_until(lambda: self.status()["boxes"][1]["step"] == "box gone", 30, what="box B gone")
        _, samples = self.metrics()
        self.assertEqual(samples["torva_box_up{%s}" % box_label(self.sims[1])], 0)
        self.assertEqual(samples["torva_box_up{%s}" % box_label(self.sims[0])], 1)
        code, out, err = self.stop(station)
        self.assertEqual(code, MISMATCH, err)

    def test_other_paths_are_404_and_other_methods_405_and_nothing_changes(self):
        station = self.start_station()
        self.wait_records(2)
        before = self.get("/status.json")[2]
        for path in ("/nope", "/metrics/", "/status.json/../metrics", "/%2e%2e/metrics", "/metrics%00", "//",
                     "/index.html", "/" + "x" * 4000):
            self.assertEqual(self.get(path)[0], 404, path)
        for method in ("POST", "PUT", "DELETE", "PATCH", "OPTIONS"):
            for path in ("/", "/metrics", "/nope"):
                status, headers, _ = self.get(path, method)
                self.assertEqual((status, headers.get("Allow")), (405, "GET, HEAD"), (method, path))
        for path in ("/", "/status.json", "/metrics"):
            full, head = self.get(path), self.get(path, "HEAD")
            self.assertEqual(head[0], 200, path)
            self.assertEqual(head[2], b"", path)
            self.assertEqual(head[1]["Content-Type"], full[1]["Content-Type"])
        # What the boxes did is as it was.
        after = json.loads(self.get("/status.json")[2])
        before = json.loads(before)
        for status in (before, after):
            for box in status["boxes"]:
                del box["secs"], box["step"]
        self.assertEqual(after, before)
        self.assertEqual(len(self.records()), 2)
        self.assertEqual(self.stop(station)[0], DONE)


class StatusRefusalTests(StatusTestCase):
    boxes = 1

    def refused(self, listen):
        result = subprocess.run(self.station_command(listen), stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, timeout=60)
        self.assertFalse(os.path.exists(self.audit), "the log was opened")
        self.assertEqual(self.sims[0].commands(), [], "the box was opened")
        return result.returncode, result.stderr

    def test_a_bad_value_is_a_usage_error(self):
        for listen in ("0", "65536", "http", ":%d" % self.port, "::1:%d" % self.port, "[::1]", "host name:80"):
            code, err = self.refused(listen)
            self.assertEqual(code, USAGE, (listen, err))
            self.assertIn("--listen must be [HOST:]PORT", err)

    def test_an_address_in_use_or_not_this_machines_is_exit_3_before_any_box_opens(self):
        with socket.socket() as taken:
            taken.bind((HOST, self.port))
            taken.listen(1)
            code, err = self.refused("%s:%d" % (HOST, self.port))
            self.assertEqual(code, FAILED, err)
            self.assertIn("cannot serve the status on 127.0.0.1 port %d (Address already in use)" % self.port, err)
            # Every address of the machine takes in the one in use.
            code, err = self.refused("0.0.0.0:%d" % self.port)
            self.assertEqual(code, FAILED, err)
        # An address of no interface here (TEST-NET-1): the bind fails and nothing is sent.
        code, err = self.refused("192.0.2.1:%d" % self.port)
        self.assertEqual(code, FAILED, err)
        self.assertIn("(Cannot assign requested address)", err)

    def test_a_second_station_on_the_same_port_is_refused(self):
        # No unit on the line, so none is in progress when the first station is stopped.
        self.sims[0].control("unplug 600")
        station = self.start_station()
        self.wait_boxes_up()
        other = os.path.join(self.dir, "other.jsonl")
        command = self.station_command()
        command[command.index(self.audit)] = other
        result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, FAILED, result.stderr)
        self.assertIn("Address already in use", result.stderr)
        self.assertFalse(os.path.exists(other))
        self.assertEqual(self.stop(station)[0], DONE)


class StatusBadClientsTests(StatusTestCase):
    """Misbehaving clients while a unit is programmed on the paced simulator, as on a real line."""
    boxes = 1
    # Each kind of client ends by itself within this.
    LOAD_SECS = 90

    def setUp(self):
        super().setUp()
        self.stop_load = threading.Event()
        self.unit_done = threading.Event()
        self.findings = {}
        self.errors = []

    def note(self, key, value):
        self.findings.setdefault(key, []).append(value)

    def run_client(self, work):
        def guarded():
            # The clients stand for other machines: here, on the station's two cores, they yield to it as the
            # server's threads do (a thread's own nice on Linux), or their CPU would be the line's delay.
            os.setpriority(os.PRIO_PROCESS, threading.get_native_id(), 19)
            try:
                work()
            except Exception as error:  # noqa: BLE001 - reported in the test's thread
                self.errors.append("%s: %r" % (work.__name__, error))
        thread = threading.Thread(target=guarded, daemon=True)
        thread.start()
        return thread

    def connect(self):
        connection = socket.create_connection((HOST, self.port), timeout=10)
        connection.settimeout(10)
        return connection

    def answer_of(self, connection):
        """The status line of what the server sent before it closed, and how long that took."""
        started, data = time.monotonic(), b""
        try:
            while True:
                chunk = connection.recv(65536)
                if not chunk:
                    break
                data += chunk
        except (ConnectionResetError, socket.timeout):
            pass
        return data.split(b"\r\n", 1)[0].decode(errors="replace"), time.monotonic() - started

    def dribble(self):
        """A request a byte a second: dropped with 408 after 5 s, well before it is whole."""
        while not self.stop_load.is_set():
            with self.connect() as connection:
                started = time.monotonic()
                for byte in b"GET /metrics HTTP/1.1\r\nHost: station\r\n\r\n":
                    try:
                        connection.send(bytes([byte]))
                    except OSError:
                        break
                    if self.stop_load.wait(1.0):
                        break
                    if time.monotonic() - started > 4.5:
                        break
                status, _ = self.answer_of(connection)
                self.note("dribbled", (status, round(time.monotonic() - started, 1)))

    def loop(self, requests, most):
        """Requests one after another on a kept connection, a new one when the server closes it: `requests`,
        and more until the unit is recorded, but never more than `most`."""
        connection = http.client.HTTPConnection(HOST, self.port, timeout=10)
        paths = ("/metrics", "/status.json", "/", "/nope")
        deadline = time.monotonic() + self.LOAD_SECS
        for i in range(most):
            if (i >= requests and self.unit_done.is_set()) or time.monotonic() > deadline:
                break
            path = paths[i % len(paths)]
            try:
                connection.request("GET", path)
                response = connection.getresponse()
                response.read()
                self.note("looped", (path, response.status))
            except (http.client.HTTPException, OSError):
                # Refused while the queue is full (before the 503 was read), or closed after 100 requests:
                # a new connection.
                connection.close()
                self.note("looped", (path, "reconnected"))
        connection.close()

    def header_flood(self):
        """Heads far over 8 KiB, one long header or many short ones: refused with 431."""
        for i in range(20):
            if self.stop_load.is_set():
                break
            with self.connect() as connection:
                flood = b"X-Flood: y\r\n" * 20000 if i % 2 else b"X-Flood: " + b"y" * 200000 + b"\r\n"
                try:
                    connection.sendall(b"GET /metrics HTTP/1.1\r\n" + flood + b"\r\n")
                except OSError:
                    pass
                self.note("flooded", self.answer_of(connection)[0])

    def odd_paths(self):
        cases = [(b"/../metrics", "404"), (b"/status.json/..", "404"), (b"/%2e%2e/%2e%2e/etc/passwd", "404"),
                 (b"/metrics\x00", "400"), (b"/metrics%00", "404"), (b"/" + b"a" * 9000, "414"),
                 (b"/" + b"a" * 100000, "414")]
        for _ in range(20):
            for path, expected in cases:
                if self.stop_load.is_set():
                    return
                with self.connect() as connection:
                    try:
                        connection.sendall(b"GET " + path + b" HTTP/1.1\r\nHost: station\r\n\r\n")
                    except OSError:
                        pass
                    status, _ = self.answer_of(connection)
                    self.note("odd", (path[:20], expected, status.split(" ")[1] if " " in status else status))

    def hold_connections(self):
        """More idle connections than the server serves and queues: the rest are refused at once."""
        connections = [self.connect() for _ in range(40)]
        refused = 0
        for connection in connections:
            connection.settimeout(0.5)
            try:
                refused += connection.recv(100).startswith(b"HTTP/1.1 503")
            except (socket.timeout, ConnectionResetError):
                pass
        self.note("held", refused)
        for connection in connections:
            connection.close()

    def test_a_unit_keeps_its_pauses_while_clients_misbehave(self):
        # The unit answers once the clients are at it.
        self.sims[0].control("unplug 3")
        station = self.start_station()
        started = time.monotonic()
        others = [self.run_client(self.dribble), self.run_client(self.dribble), self.run_client(self.header_flood),
                  self.run_client(self.odd_paths), self.run_client(self.hold_connections)]
        loops = [self.run_client(lambda: self.loop(2500, 5000)) for _ in range(4)]
        try:
            self.wait_records(1, timeout=self.LOAD_SECS)
        finally:
            self.unit_done.set()
            for thread in loops:
                thread.join(self.LOAD_SECS)
            looped_until = time.monotonic()
            self.stop_load.set()
            for thread in others:
                thread.join(self.LOAD_SECS)
        self.assertEqual(self.errors, [])
        record = self.records()[0]
        self.assertEqual(record["result"], "pass", record)
        deviations = batch_pause_deviations(self.sims[0])
        self.assertEqual(len(deviations), 1, self.sims[0].commands())
        shown = ["%+.1f ms" % (d * 1000) for d in deviations[0]]
        print("the batch's pauses against the schedule: %s" % ", ".join(shown), file=sys.stderr)
        if PAUSES:
            for deviation in deviations[0]:
                self.assertLessEqual(abs(deviation), PAUSE_TOLERANCE, shown)
        batch_times = [t for t, c in self.sims[0].commands() if c in GOLDEN_BATCH]
        self.assertTrue(started < batch_times[0] and batch_times[-1] < looped_until, "the batch ran outside the load")

        found = self.findings
        dribbled = found["dribbled"]
        # Dropped 5 s after it arrived, or refused at once while the queue was full.
        self.assertIn("HTTP/1.1 408 Request Timeout", [status for status, _ in dribbled])
        for status, secs in dribbled:
            self.assertIn(status, ("HTTP/1.1 408 Request Timeout", REFUSED))
            self.assertLessEqual(secs, 7)
        looped = found["looped"]
        self.assertGreaterEqual(len(looped), 10000)
        served = [(path, status) for path, status in looped if status not in (503, "reconnected")]
        self.assertTrue(all(status == (404 if path == "/nope" else 200) for path, status in served), set(served))
        self.assertGreater(len(served), 9000)
        # Each refused, or refused at once while the queue was full.
        self.assertIn("HTTP/1.1 431 Request Header Fields Too Large", found["flooded"])
        self.assertLessEqual(set(found["flooded"]), {"HTTP/1.1 431 Request Header Fields Too Large", REFUSED})
        for path, expected, status in found["odd"]:
            self.assertIn(status, (expected, REFUSED.split(" ")[1]), path)
        self.assertEqual({(path, status) for path, expected, status in found["odd"] if status == expected},
                         {(path, expected) for path, expected, _ in found["odd"]})
        self.assertGreater(found["held"][0], 0, "no connection was refused")
        # The server is still there, and the station ends at once though a client dribbles.
        self.assertEqual(self.get("/metrics")[0], 200)
        dribbler = self.connect()
        dribbler.send(b"GET / HT")
        stopping = time.monotonic()
        code, _, err = self.stop(station)
        self.assertEqual(code, DONE, err)
        self.assertLess(time.monotonic() - stopping, 3)
        dribbler.close()


class StatusPageTests(StatusTestCase):
    def screenshot(self, width, height):
        shot = os.path.join(self.dir, "status-%d.png" % width)
        browser = shutil.which("chromium") or shutil.which("chromium-browser")
        self.assertIsNotNone(browser, "chromium is not installed (scripts/packages.sh installs it)")
        result = subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                                 "--user-data-dir=" + os.path.join(self.dir, "profile"), "--screenshot=" + shot,
                                 "--window-size=%d,%d" % (width, height), "http://%s:%d/" % (HOST, self.port)],
                                capture_output=True, text=True, timeout=120)
        self.assertTrue(os.path.exists(shot), result.stderr[-2000:])
        if KEEP:
            shutil.copy(shot, KEEP)
        width_got, height_got, channels, rows = png_pixels(shot)
        green = red = inked = 0
        for line in rows:
            for x in range(0, len(line), channels):
                rgb = (line[x], line[x + 1], line[x + 2])
                inked += rgb != (255, 255, 255)
                green += rgb == PASS_GREEN
                red += rgb == FAIL_RED
        return (width_got, height_got), inked / (width * height), green, red

    def test_the_page_fits_a_wall_screen_and_a_phone(self):
        self.sims[1].control("ignore speed-n")
        station = self.start_station()
        self.wait_records(2)
        for width, height in ((1200, 800), (390, 1100)):
            size, inked, green, red = self.screenshot(width, height)
            self.assertEqual(size, (width, height))
            self.assertGreater(inked, 0.03, "the page looks blank")
            self.assertGreater(green, 300, "no pass in its colour at %d px" % width)
            self.assertGreater(red, 300, "no fail in its colour at %d px" % width)
        self.assertEqual(self.stop(station)[0], MISMATCH)


def main():
    global KEEP, PAUSES
    if "--keep" in sys.argv:
        at = sys.argv.index("--keep")
        KEEP = sys.argv[at + 1]
        del sys.argv[at:at + 2]
    if "--pauses" in sys.argv:
        PAUSES = True
        sys.argv.remove("--pauses")
    fixture.main()


if __name__ == "__main__":
    main()
