#!/usr/bin/env python3
"""Clients that misbehave at the station's status server while a unit is programmed on the paced simulator:
a request dribbled a byte a second, requests in a loop from several connections, header floods, paths
with "..", NUL and very long ones, more connections than it serves. Each is answered or refused as it should
be, and the unit's batch keeps its pauses. Every request goes to 127.0.0.1, bounded in count and time.

    test_status_clients.py --torvactl PATH --sim PATH [--pauses] [unittest arguments]

--pauses holds the batch's pauses to the window's schedule; only for a torvactl built without sanitizers
(tests/bench/pauses_bench.sh takes the package preset's; ./bench prints
the figures): AddressSanitizer's build, several times slower, is late by
tens of milliseconds under such load.
"""

import http.client
import itertools
import os
import socket
import sys
import threading
import time

from status_fixture import HOST, StatusTestCase, fixture  # noqa: E402
from torvactl_fixture import DONE, GOLDEN_BATCH, PAUSE_TOLERANCE, batch_pause_deviations, take_line_priority  # noqa

PAUSES = False
REFUSED = "HTTP/1.1 503 Service Unavailable"
TIMED_OUT = "HTTP/1.1 408 Request Timeout"
TOO_LARGE = "HTTP/1.1 431 Request Header Fields Too Large"


class StatusBadClientsTests(StatusTestCase):
    """Misbehaving clients while a unit is programmed on the paced simulator, as on a real line."""
    boxes = 1
    # The batch's pauses are checked against the line's 300 baud timing.
    sim_args = ()
    # Each kind of client ends by itself within this. Alone, the loops made 30,000 to 47,000 requests in the
    # 16 s the unit took; at nice 19 in ./test's first minutes their 10,000 took up to 130 s, and once, beside
    # a long fuzz run, 90 s gave 3,539: a limit that then failed on the machine's load rather than the server.
    LOAD_SECS = 200
    # Requests of each of the four loops at least, and on until the unit is recorded. How many a loaded machine
    # gets through is its own figure (5,063 in 200 s once in a fresh ./test), so ./test asks for a thousand,
    # ten connections' worth each closed after its 100th request; the bench's run (--pauses, the build that
    # ships) for the 10,000.
    LOOP_REQUESTS = 250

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

    def goes_on(self, seen, deadline, rounds=0, least=None):
        """Whether a client goes on: while the load lasts (for at most `least` rounds, if given), and past it
        until it has seen what it is there for, since the server refuses many while the loops fill its queue;
        never past its deadline."""
        if time.monotonic() > deadline:
            return False
        return not seen or (not self.stop_load.is_set() and (least is None or rounds < least))

    def dribble(self):
        """A request a byte a second: dropped with 408 after 5 s, well before it is whole."""
        deadline = time.monotonic() + self.LOAD_SECS
        while self.goes_on(any(status == TIMED_OUT for status, _ in self.findings.get("dribbled", [])), deadline):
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

    def loop(self, requests):
        """Requests one after another on a kept connection, a new one when the server closes it: `requests`,
        and more until the unit is recorded, within LOAD_SECS."""
        connection = http.client.HTTPConnection(HOST, self.port, timeout=10)
        paths = ("/metrics", "/status.json", "/", "/nope")
        deadline = time.monotonic() + self.LOAD_SECS
        for i in itertools.count():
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
        self.note("loop ended", time.monotonic())

    def header_flood(self):
        """Heads far over 8 KiB, one long header or many short ones: refused with 431."""
        deadline = time.monotonic() + self.LOAD_SECS
        for i in itertools.count():
            if not self.goes_on(TOO_LARGE in self.findings.get("flooded", []), deadline, i, 20):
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
        deadline = time.monotonic() + self.LOAD_SECS
        answered = set()
        for round_ in itertools.count():
            if not self.goes_on(len(answered) == len(cases), deadline, round_, 20):
                break
            for path, expected in cases:
                with self.connect() as connection:
                    try:
                        connection.sendall(b"GET " + path + b" HTTP/1.1\r\nHost: station\r\n\r\n")
                    except OSError:
                        pass
                    status, _ = self.answer_of(connection)
                    code = status.split(" ")[1] if " " in status else status
                    self.note("odd", (path[:20], expected, code))
                    if code == expected:
                        answered.add(path)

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
        # The station stands for a line's: its stop and its 5 s drop of a dribbled request are its own limits.
        take_line_priority()
        # The unit answers once the clients are at it.
        self.sims[0].control("unplug 3")
        station = self.start_station()
        started = time.monotonic()
        others = [self.run_client(self.dribble), self.run_client(self.dribble), self.run_client(self.header_flood),
                  self.run_client(self.odd_paths), self.run_client(self.hold_connections)]
        # A count alone runs out before the batch (5,000 a loop took 4 s against the sanitized build, less
        # against the one that ships): the loops go on until the unit is recorded.
        loops = [self.run_client(lambda: self.loop(self.LOOP_REQUESTS)) for _ in range(4)]
        try:
            self.wait_records(1, timeout=self.LOAD_SECS)
        finally:
            self.unit_done.set()
            for thread in loops:
                thread.join(self.LOAD_SECS)
            # The load holds until the first loop ends.
            looped_until = min(self.findings.get("loop ended", [started]))
            print("%d requests in a loop; the first loop ended after %.1f s"
                  % (len(self.findings.get("looped", [])), looped_until - started), file=sys.stderr)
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
        self.assertIn(TIMED_OUT, [status for status, _ in dribbled])
        # A server with no limit would take the whole request, about 40 s at a byte a second; the 5 s limit's
        # drop was seen at 8.3 s on a machine loaded with other suites.
        for status, secs in dribbled:
            self.assertIn(status, (TIMED_OUT, REFUSED))
            self.assertLessEqual(secs, 15)
        looped = found["looped"]
        self.assertGreaterEqual(len(looped), 4 * self.LOOP_REQUESTS)
        served = [(path, status) for path, status in looped if status not in (503, "reconnected")]
        self.assertTrue(all(status == (404 if path == "/nope" else 200) for path, status in served), set(served))
        self.assertGreater(len(served), 0.9 * 4 * self.LOOP_REQUESTS)
        # Each refused, or refused at once while the queue was full.
        self.assertIn(TOO_LARGE, found["flooded"])
        self.assertLessEqual(set(found["flooded"]), {TOO_LARGE, REFUSED})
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


def main():
    global PAUSES
    if "--pauses" in sys.argv:
        PAUSES = True
        StatusBadClientsTests.LOOP_REQUESTS = 2500
        sys.argv.remove("--pauses")
    fixture.main()


if __name__ == "__main__":
    main()
