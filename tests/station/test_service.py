#!/usr/bin/env python3
"""The station and the collector as systemd runs them. systemd is not PID 1 on these machines, so the tests play
its part: a notification socket of their own (NOTIFY_SOCKET, a path or an abstract name) with WATCHDOG_USEC set,
and as stderr a file standing for the journal (JOURNAL_STREAM names it) or a plain file.

    test_service.py --torvactl PATH --sim PATH [unittest arguments]
"""

import calendar
import fcntl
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

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "cli"))
sys.path.insert(0, os.path.join(HERE, "..", "broker"))
import torvactl_fixture as fixture  # noqa: E402
from torvactl_fixture import DONE, FAILED, GOLDEN, wine_rig  # noqa: E402
from broker_fixture import Broker, ChainedLog  # noqa: E402

# The period the tests give the watchdog: the station pings every half of it.
WATCHDOG_SECONDS = 1.0
# A box's thread that shows no life for this long stops the pings (station/station_service.h).
LIFE_BOUND_SECONDS = 5.0
# Long enough to see two pings missing: a gap this long means the pings stopped.
PINGS_STOPPED_GAP = 2 * WATCHDOG_SECONDS
TIME_PREFIX = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z) ")


class ServiceManager:
    """A notification socket as systemd's: each datagram's KEY=VALUE lines kept with when it came (the
    monotonic clock, the simulator's too)."""

    def __init__(self, folder, abstract=False):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        if abstract:
            name = "torva-test-%d-%d" % (os.getpid(), id(self))
            self.sock.bind("\0" + name)
            self.address = "@" + name
        else:
            self.address = os.path.join(folder, "notify")
            self.sock.bind(self.address)
        self.sock.settimeout(0.1)
        self.messages = []
        self.lock = threading.Lock()
        self.closing = False
        self.thread = threading.Thread(target=self._listen, daemon=True)
        self.thread.start()

    def _listen(self):
        while not self.closing:
            try:
                data = self.sock.recv(4096)
            except socket.timeout:
                continue
            fields = dict(line.split("=", 1) for line in data.decode().split("\n") if "=" in line)
            with self.lock:
                self.messages.append((time.monotonic(), fields))

    def close(self):
        self.closing = True
        self.thread.join()
        self.sock.close()

    def environment(self, **more):
        return dict(os.environ, NOTIFY_SOCKET=self.address, WATCHDOG_USEC=str(int(WATCHDOG_SECONDS * 1e6)), **more)

    def told(self, key):
        """[(when, value)] of every message that set key."""
        with self.lock:
            return [(when, fields[key]) for when, fields in self.messages if key in fields]

    def wait_for(self, key, wanted=lambda value: True, timeout=30, what=None):
        """(when, fields) of the first message whose key's value wanted takes."""
        def found():
            with self.lock:
                return next(((when, fields) for when, fields in self.messages
                             if key in fields and wanted(fields[key])), None)
        return wine_rig.wait_until(found, timeout, what=what or "%s from torvactl" % key)

    def last_ping(self):
        pings = self.told("WATCHDOG")
        return pings[-1][0] if pings else None


class ServiceTestCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="torvactl-service-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.golden = os.path.join(self.dir, "golden.json")
        with open(self.golden, "w") as f:
            json.dump(GOLDEN, f)
        self.audit = os.path.join(self.dir, "audit.jsonl")
        self.manager = ServiceManager(self.dir)
        self.addCleanup(self.manager.close)

    def sim(self, i, start=True):
        sim = wine_rig.Simulator(fixture.SIM, os.path.join(self.dir, "sim%d" % i), os.path.join(self.dir, "box%d" % i),
                                 list(fixture.FAST_LINE) + ["--id", "TV-%s1" % "AB"[i]])
        self.addCleanup(sim.stop)
        return sim.start() if start else sim

    def start(self, command, env, stderr=subprocess.PIPE):
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=stderr,
                                   env=env, text=True)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.communicate()))
        return process

    def station_command(self, *devices, listen=None):
        command = [fixture.TORVACTL, "station", "--from", self.golden, "--log", self.audit]
        if listen:
            command += ["--listen", "127.0.0.1:%d" % listen]
        for device in devices:
            command += ["--device", device]
        return command

    def stop(self, process):
        process.send_signal(signal.SIGTERM)
        out, err = process.communicate(timeout=60)
        return process.returncode, out, err


class StationNotifyTests(ServiceTestCase):
    def boxes_on_the_page(self, port):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        try:
            connection.request("GET", "/status.json")
            status = json.loads(connection.getresponse().read())
        finally:
            connection.close()
        return [(box["device"], box["up"], box["step"]) for box in status["boxes"]]

    def test_ready_once_the_log_the_listener_and_every_box_are_served_then_the_status_follows(self):
        there, missing = self.sim(0), self.sim(1, start=False)
        port = fixture.free_port()
        station = self.start(self.station_command(there.link, missing.link, listen=port), self.manager.environment())
        ready_at, ready = self.manager.wait_for("READY")
        # At once, before the first box could have opened had READY come early: the half second of its
        # wake-up (RTS low) is far longer than this takes.
        boxes = self.boxes_on_the_page(port)
        self.assertEqual([(device, up) for device, up, _ in boxes], [(there.link, True), (missing.link, False)])
        self.assertEqual(boxes[1][2], "box gone")
        with open(self.audit, "a") as log, self.assertRaises(BlockingIOError, msg="READY before the log's lock"):
            fcntl.flock(log, fcntl.LOCK_EX | fcntl.LOCK_NB)
        self.assertEqual(ready["STATUS"], "boxes up 1 of 2; 0 passed, 0 failed, 0 errors; no broker")

        missing.start()
        self.manager.wait_for("STATUS", lambda text: text.startswith("boxes up 2 of 2;"), what="the second box up")
        self.manager.wait_for("STATUS", lambda text: text == "boxes up 2 of 2; 2 passed, 0 failed, 0 errors; no broker",
                              timeout=90, what="both units passed on the status line")
        code, _, err = self.stop(station)
        self.assertEqual(code, DONE, err)
        self.assertEqual(len(self.manager.told("READY")), 1)
        self.assertEqual([value for _, value in self.manager.told("STOPPING")], ["1"])
        # Paced, not told at each turn of the main loop (20 a second): a status at most once a second (the
        # two units passed within moments of each other), a ping every half of the period. Half of each, as
        # this side hears them, leaves room for a loaded machine's delays.
        statuses = [when for when, _ in self.manager.told("STATUS") if when >= ready_at]
        self.assertTrue(all(b - a > 0.5 for a, b in zip(statuses, statuses[1:])), statuses)
        pings = [when for when, _ in self.manager.told("WATCHDOG")]
        self.assertGreater(len(pings), 10)
        self.assertLessEqual(len(pings), (pings[-1] - pings[0]) / (WATCHDOG_SECONDS / 2) + 2)

    def test_no_pings_for_another_process_and_one_box_heard_from_its_main_loop(self):
        sim = self.sim(0)
        station = self.start(self.station_command(sim.link), self.manager.environment(WATCHDOG_PID="1"))
        when, ready = self.manager.wait_for("READY")
        self.assertEqual(ready["STATUS"], "boxes up 1 of 1; 0 passed, 0 failed, 0 errors; no broker")
        wine_rig.wait_until(lambda: time.monotonic() > when + PINGS_STOPPED_GAP, PINGS_STOPPED_GAP + 1)
        self.assertEqual(self.manager.told("WATCHDOG"), [])
        self.stop(station)


class StationWatchdogTests(ServiceTestCase):
    """Needs torvactl built with the tests' hold on a box's thread and the main loop (TORVA_TEST_HOLD)."""

    def test_the_pings_stop_while_a_box_or_the_main_loop_is_held(self):
        sims = [self.sim(0), self.sim(1)]
        hold = os.path.join(self.dir, "hold")
        os.mkdir(hold)
        station = self.start(self.station_command(*(sim.link for sim in sims)),
                             self.manager.environment(TORVA_TEST_HOLD=hold))
        self.manager.wait_for("READY")
        for held in ("box-1", "main"):
            with self.subTest(held=held):
                asked = time.monotonic()
                wine_rig.wait_until(lambda: (self.manager.last_ping() or 0) > asked, 5, what="a ping while all moves")
                with open(os.path.join(hold, held), "w"):
                    pass
                since = time.monotonic()
                wine_rig.wait_until(lambda: time.monotonic() - max(self.manager.last_ping(), since) > PINGS_STOPPED_GAP,
                                    LIFE_BOUND_SECONDS + 3 * PINGS_STOPPED_GAP, what="the pings to stop")
                os.unlink(os.path.join(hold, held))
                released = time.monotonic()
                wine_rig.wait_until(lambda: self.manager.last_ping() > released, 5, what="the pings again")
        self.stop(station)


class CollectorNotifyTests(ServiceTestCase):
    def test_ready_with_its_log_read_and_the_broker_retried_then_each_record_on_the_status_line(self):
        manager = ServiceManager(self.dir, abstract=True)
        self.addCleanup(manager.close)
        broker = Broker(os.path.join(self.dir, "broker"))
        self.addCleanup(broker.stop)
        central = os.path.join(self.dir, "central.jsonl")
        ChainedLog(central, "line-0").append(2)
        collector = self.start([fixture.TORVACTL, "collect", broker.url_base + "/plant", "--log", central],
                               manager.environment())
        _, ready = manager.wait_for("READY")
        self.assertEqual(ready["STATUS"],
                         "records 2 in the log, 0 appended, 0 copies dropped, 0 refused; broker away, retrying")
        broker.start()
        manager.wait_for("STATUS", lambda text: text.endswith("; broker connected"), what="the broker connected")
        line = ChainedLog(os.path.join(self.dir, "line-a.jsonl"), "line-a").append()[0]
        subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1",
                        "-t", "plant/line-a/records", "-m", line.rstrip("\n")], check=True, timeout=30)
        manager.wait_for("STATUS", lambda text: text ==
                         "records 3 in the log, 1 appended, 0 copies dropped, 0 refused; broker connected",
                         what="the record on the status line")
        self.assertGreater(len(manager.told("WATCHDOG")), 2)
        code, _, err = self.stop(collector)
        self.assertEqual(code, DONE, err)
        self.assertEqual([value for _, value in manager.told("STOPPING")], ["1"])


class StderrTests(ServiceTestCase):
    def stderr_file(self, name, journal):
        """A file for stderr and the environment that says whether it stands for the journal."""
        path = os.path.join(self.dir, name)
        err = open(path, "wb")
        self.addCleanup(err.close)
        seen = os.fstat(err.fileno())
        env = dict(os.environ)
        env.pop("JOURNAL_STREAM", None)
        if journal:
            env["JOURNAL_STREAM"] = "%d:%d" % (seen.st_dev, seen.st_ino)
        return err, path, env

    def lines(self, path):
        with open(path) as f:
            return f.read().splitlines()

    def test_the_journal_gets_each_lines_priority(self):
        there, missing = self.sim(0), self.sim(1, start=False)
        # No unit comes: the station is between units when it is stopped, and says so.
        there.control("unplug 600")
        err, path, env = self.stderr_file("station.err", journal=True)
        station = self.start(self.station_command(there.link, missing.link), env, stderr=err)
        waiting = "<6>torvactl: %s: waiting for a controller" % there.link
        wine_rig.wait_until(lambda: waiting in self.lines(path), 30, what="the station's first lines")
        second_err, second_path, second_env = self.stderr_file("second.err", journal=True)
        second = subprocess.run(self.station_command(there.link), env=second_env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=second_err, timeout=60)
        self.stop(station)
        self.assertEqual(second.returncode, FAILED)
        collector_err, collector_path, collector_env = self.stderr_file("collector.err", journal=True)
        port = fixture.free_port()
        collector = self.start([fixture.TORVACTL, "collect", "mqtt://127.0.0.1:%d/plant" % port, "--log",
                                os.path.join(self.dir, "central.jsonl")], collector_env, stderr=collector_err)
        reach = "<4>torvactl: cannot reach the broker 127.0.0.1:%d" % port
        wine_rig.wait_until(lambda: any(line.startswith(reach) for line in self.lines(collector_path)), 30,
                            what="the collector's warning")
        self.assertEqual(self.stop(collector)[0], DONE)
        # The station's screen says what it does (6) and what it rides out (4); a line written around it, as
        # the log's refusal is, is an error (3); the collector's notes carry theirs.
        wanted = [
            (path, waiting),
            (path, "<4>torvactl: %s: %s does not exist: is the programming box plugged in?" % (missing.link,
                                                                                            missing.link)),
            (path, "<6>torvactl: interrupted"),
            (second_path, "<3>torvactl: the audit log %s is in use by another station; nothing was opened" % self.audit),
            (collector_path, "<6>torvactl: collecting plant/+/records into %s (0 records there already)"
             % os.path.join(self.dir, "central.jsonl")),
        ]
        for where, line in wanted:
            with self.subTest(line=line):
                self.assertIn(line, self.lines(where))
        for where in (path, collector_path):
            for line in self.lines(where):
                self.assertRegex(line, r"^<[346]>torvactl: ", where)

    def test_a_journal_that_takes_nothing_holds_neither_the_main_loop_nor_a_unit(self):
        # The journal's stream is a socket; this one is full before the station starts, and nothing reads it.
        journal, unread = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(unread.close)
        journal.setblocking(False)
        try:
            while True:
                journal.send(b"x" * 4096)
        except BlockingIOError:
            pass
        journal.setblocking(True)
        seen = os.fstat(journal.fileno())
        sim = self.sim(0)
        station = self.start(self.station_command(sim.link),
                             self.manager.environment(JOURNAL_STREAM="%d:%d" % (seen.st_dev, seen.st_ino)),
                             stderr=journal)
        journal.close()
        self.manager.wait_for("READY")
        wine_rig.wait_until(lambda: fixture.audit_records(self.audit), 60, what="the unit's record")
        recorded = time.monotonic()
        wine_rig.wait_until(lambda: (self.manager.last_ping() or 0) > recorded, 5, what="a ping after the record")
        self.stop(station)

    def test_a_plain_file_gets_each_lines_time_and_no_priority(self):
        other = os.fstat(self.manager.sock.fileno())
        for case, journal_stream in (("no journal", None), ("the journal was another stream",
                                                            "%d:%d" % (other.st_dev, other.st_ino))):
            with self.subTest(case=case):
                err, path, env = self.stderr_file(case.replace(" ", "-") + ".err", journal=False)
                if journal_stream:
                    env["JOURNAL_STREAM"] = journal_stream
                before = time.time()
                result = subprocess.run(self.station_command(os.path.join(self.dir, "no-box")), env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err, timeout=60)
                self.assertEqual(result.returncode, FAILED)
                lines = self.lines(path)
                self.assertIn("torvactl: %s does not exist: is the programming box plugged in?"
                              % os.path.join(self.dir, "no-box"), [TIME_PREFIX.sub("", line) for line in lines])
                for line in lines:
                    stamp = TIME_PREFIX.match(line)
                    self.assertTrue(stamp, line)
                    when = calendar.timegm(time.strptime(stamp.group(1)[:19], "%Y-%m-%dT%H:%M:%S"))
                    self.assertLess(abs(when - before), 60, line)


if __name__ == "__main__":
    fixture.main()
