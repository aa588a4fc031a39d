#!/usr/bin/env python3
"""A station run from a config file (--config) against simulators: --check opening nothing; boxes with short
names on every surface (the terminal's table and lines, the page, /status.json, the metrics, the broker's status
topic on a real mosquitto, the record, the report); and a reload (SIGUSR1) in the middle of a unit, taken by
the units after it, and refused when the file asks for what a running station cannot take.

    test_station_config.py --torvactl PATH --sim PATH [unittest arguments]
"""

import http.client
import json
import os
import pty
import select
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
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "broker"))
import torvactl_fixture as fixture  # noqa: E402
from broker_fixture import Broker, Process  # noqa: E402
from torvactl_fixture import DONE, GOLDEN, GOLDEN_BATCH, audit_records, free_port, wine_rig  # noqa: E402

HOST = "127.0.0.1"
# Another golden file's settings and the batch that writes them.
OTHER_GOLDEN = dict(GOLDEN, speed_nc=2000)
OTHER_BATCH = ["*ncon2000"] + GOLDEN_BATCH[1:]


class ConfigTestCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="torvactl-config-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.audit = os.path.join(self.dir, "audit.jsonl")
        self.config = os.path.join(self.dir, "station.toml")
        self.golden = self.write_golden("golden.json", GOLDEN)
        self.runs = 0

    def write_golden(self, name, settings):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            json.dump(settings, f)
        return path

    def write_config(self, text, path=None):
        with open(path or self.config, "w") as f:
            f.write(text)

    def start_sim(self, index, *args):
        sim = wine_rig.Simulator(fixture.SIM, os.path.join(self.dir, "sim%d" % index),
                                 os.path.join(self.dir, "box%d" % index), fixture.FAST_LINE + args)
        sim.start()
        self.addCleanup(sim.stop)
        return sim

    def start_station(self, *args):
        self.runs += 1
        run = Process(self.dir, "station-%d" % self.runs, [fixture.TORVACTL, "station"] + list(args))
        self.addCleanup(run.kill)
        return run

    def get(self, port, path):
        connection = http.client.HTTPConnection(HOST, port, timeout=10)
        try:
            connection.request("GET", path)
            return connection.getresponse().read().decode()
        finally:
            connection.close()

    def status(self, port):
        try:
            return json.loads(self.get(port, "/status.json"))
        except OSError:
            return None

    def records(self):
        return audit_records(self.audit)

    def wait_records(self, count, timeout=90):
        wine_rig.wait_until(lambda: len(self.records()) >= count, timeout, what="%d audit records" % count)
        return self.records()


class CheckTests(ConfigTestCase):
    def test_check_prints_what_is_in_force_and_opens_no_port_log_or_network(self):
        sim = self.start_sim(0)
        # A broker's port the test holds: a connection to it would be seen.
        broker = socket.socket()
        broker.bind((HOST, 0))
        broker.listen(1)
        self.addCleanup(broker.close)
        listen = free_port(HOST)
        self.write_config('from = "%s"\nlog = "%s"\nstation = "bay-4"\norder = "WO-1"\nlisten = "%s:%d"\n'
                          'publish = "mqtt://%s:%d/plant"\n[boxes]\nleft = "%s"\n'
                          % (self.golden, self.audit, HOST, listen, HOST, broker.getsockname()[1], sim.link))
        central = os.path.join(self.dir, "central.jsonl")
        collect_config = os.path.join(self.dir, "collect.toml")
        self.write_config('broker = "mqtt://%s:%d/plant"\nlog = "%s"\nid = "central-1"\n'
                          % (HOST, broker.getsockname()[1], central), collect_config)
        station = subprocess.run([fixture.TORVACTL, "station", "--config", self.config, "--check", "--order", "WO-2"],
                                 capture_output=True, text=True, timeout=60)
        collect = subprocess.run([fixture.TORVACTL, "collect", "--config", collect_config, "--check"],
                                 capture_output=True, text=True, timeout=60)
        self.assertEqual((station.returncode, station.stderr), (DONE, ""))
        self.assertEqual(station.stdout.splitlines(), [
            'boxes.left = "%s"  # %s:8' % (sim.link, self.config),
            "timeout = 5  # default",
            'from = "%s"  # %s:1' % (self.golden, self.config),
            'log = "%s"  # %s:2' % (self.audit, self.config),
            'station = "bay-4"  # %s:3' % self.config,
            'order = "WO-2"  # command line',
            'listen = "%s:%d"  # %s:5' % (HOST, listen, self.config),
            'publish = "mqtt://%s:%d/plant"  # %s:6' % (HOST, broker.getsockname()[1], self.config)])
        self.assertEqual((collect.returncode, collect.stderr), (DONE, ""))
        self.assertEqual(collect.stdout.splitlines()[0],
                         'broker = "mqtt://%s:%d/plant"  # %s:1' % (HOST, broker.getsockname()[1], collect_config))
        time.sleep(0.5)
        self.assertEqual([e for e in sim.events() if e.get("event") in ("open", "command")], [])
        self.assertFalse(os.path.exists(self.audit) or os.path.exists(central))
        self.assertEqual(select.select([broker], [], [], 0)[0], [], "--check connected to the broker")
        with socket.socket() as probe:
            probe.bind((HOST, listen))


class NamedBoxesTests(ConfigTestCase):
    def test_each_surface_calls_a_box_by_its_name(self):
        mosquitto = Broker(os.path.join(self.dir, "broker")).start()
        self.addCleanup(mosquitto.stop)
        sims = [self.start_sim(0, "--id", "TV-A1"), self.start_sim(1, "--id", "TV-B1")]
        port = free_port(HOST)
        self.write_config('from = "%s"\nlog = "%s"\nstation = "bay-4"\nlisten = "%s:%d"\n'
                          'publish = "mqtt://%s:%d/plant"\n\n[boxes]\nleft = "%s"\nright = "%s"\n'
                          % (self.golden, self.audit, HOST, port, HOST, mosquitto.port, sims[0].link, sims[1].link))
        # stdout on a terminal, for the live table; stderr to a file.
        master, slave = pty.openpty()
        err_path = os.path.join(self.dir, "station.err")
        with open(err_path, "wb") as err:
            station = subprocess.Popen([fixture.TORVACTL, "station", "--config", self.config], stdin=subprocess.DEVNULL,
                                       stdout=slave, stderr=err, env=dict(os.environ, TERM="xterm"))
        os.close(slave)
        self.addCleanup(lambda: station.poll() is None and station.kill())
        shown = bytearray()
        reader = threading.Thread(target=self.drain, args=(master, shown), daemon=True)
        reader.start()
        records = self.wait_records(2)

        self.assertEqual(sorted((r["box"], r["device"]) for r in records),
                         [("left", sims[0].link), ("right", sims[1].link)])
        status = self.status(port)
        self.assertEqual([(b["box"], b["device"]) for b in status["boxes"]],
                         [("left", sims[0].link), ("right", sims[1].link)])
        metrics = self.get(port, "/metrics")
        for name in ("left", "right"):
            self.assertIn('torva_box_up{station="bay-4",box="%s"} 1' % name, metrics.splitlines())
        page = self.get(port, "/")
        self.assertIn('title="%s">left</td>' % sims[0].link, page)
        topic = "plant/bay-4/boxes/left/status"
        wine_rig.wait_until(lambda: mosquitto.retained(topic), 20, what="a status retained at %s" % topic)
        retained = json.loads(mosquitto.retained(topic))
        self.assertEqual((retained["box"], retained["device"]), ("left", sims[0].link))

        wine_rig.wait_until(lambda: b"total: 2 passed" in shown, 30, what="both units in the table")
        station.send_signal(signal.SIGINT)
        self.assertEqual(station.wait(timeout=30), DONE)
        reader.join(timeout=10)
        text = shown.decode(errors="replace")
        # The table's rows and the unit lines above it start with the name.
        self.assertIn("\nleft  remove the unit", text)
        self.assertIn("\nright remove the unit", text)
        self.assertRegex(text, r"(\n|\x1b\[J)left  \d{4}-\d\d-\d\dT[^\n]*  pass")
        self.assertIn("station: right: 1 passed, 0 failed, 0 errors", text)
        with open(err_path) as f:
            self.assertNotIn(sims[0].link + ":", f.read())
        report = subprocess.run([fixture.TORVACTL, "report", self.audit, "--device", "left", "--json"],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(json.loads(report.stdout)["by_device"],
                         {"left": {"records": 1, "passed": 1, "failed": 0, "errors": 0, "interrupted": 0}})

    @staticmethod
    def drain(master, shown):
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                return
            if not chunk:
                return
            shown.extend(chunk)


class ReloadTestCase(ConfigTestCase):
    def config_text(self, order, golden, log=None):
        return ('from = "%s"\nlog = "%s"\norder = "%s"\nlot = "L-1"\nlisten = "%s:%d"\n[boxes]\nline = "%s"\n'
                % (golden, log or self.audit, order, HOST, self.port, self.sim.link))


class ReloadMidUnitTests(ReloadTestCase):
    """Also run under ThreadSanitizer: the main loop changes what the boxes and the status server read."""

    def read_back_end(self):
        """When the first unit's read-back after its write ended: its last query's arrival."""
        commands = self.sim.commands()
        written = max(i for i, (_, c) in enumerate(commands) if c == GOLDEN_BATCH[-1])
        return next(t for t, c in commands[written:] if c == fixture.READ_BACK[-1])

    def test_a_unit_in_progress_keeps_its_order_and_the_next_takes_the_new(self):
        self.sim = self.start_sim(0)
        self.port = free_port(HOST)
        self.write_config(self.config_text("WO-1", self.golden))
        station = self.start_station("--config", self.config)
        self.sim.wait_commands(lambda commands: GOLDEN_BATCH[0] in [c for _, c in commands], 60,
                               what="the first unit's write")
        self.write_config(self.config_text("WO-2", self.write_golden("other.json", OTHER_GOLDEN)))
        station.popen.send_signal(signal.SIGUSR1)
        wine_rig.wait_until(lambda: (self.status(self.port) or {}).get("order") == "WO-2", 10, interval=0.02,
                            what="the new order on the page")
        taken = time.monotonic()
        first = self.wait_records(1)[0]
        # The unit was still being written or read back when the page showed the reload.
        self.assertLess(taken, self.read_back_end())
        self.assertEqual((first["order"], first["golden"], first["result"]), ("WO-1", GOLDEN, "pass"))
        station.wait_said("reloaded: order WO-2 (was WO-1), recipe ")

        self.sim.control("unplug 3")
        self.sim.control("set id TV-4411")
        second = self.wait_records(2)[1]
        self.assertEqual((second["idnum"], second["order"], second["golden"], second["result"]),
                         ("TV-4411", "WO-2", OTHER_GOLDEN, "pass"))
        self.assertNotEqual(second["recipe"], first["recipe"])
        batches = [c for _, c in self.sim.commands() if len(c) == 9]
        self.assertEqual(batches, GOLDEN_BATCH + OTHER_BATCH)
        self.assertEqual(station.signal(signal.SIGINT), DONE, station.err())


class ReloadRefusalTests(ReloadTestCase):
    def test_a_change_a_running_station_cannot_take_is_refused_whole(self):
        # No unit answers until the reloads are done.
        self.sim = self.start_sim(0, "--silent")
        self.port = free_port(HOST)
        self.write_config(self.config_text("WO-1", self.golden))
        station = self.start_station("--config", self.config)
        wine_rig.wait_until(lambda: self.status(self.port), 20, what="the status server")
        started = self.status(self.port)
        other = self.write_golden("other.json", OTHER_GOLDEN)
        self.write_config(self.config_text("WO-2", other, log=os.path.join(self.dir, "other.jsonl")))
        station.popen.send_signal(signal.SIGUSR1)
        station.wait_said("reload refused: log changed, which a running station cannot take")
        self.write_config(self.config_text("WO-2", other) + "order = \n")
        station.popen.send_signal(signal.SIGUSR1)
        station.wait_said("reload refused: %s:8: not TOML" % self.config)
        now = self.status(self.port)
        self.assertEqual((now["order"], now["recipe"]), (started["order"], started["recipe"]))
        self.sim.control("silent off")
        record = self.wait_records(1)[0]
        self.assertEqual((record["order"], record["golden"], record["recipe"]), ("WO-1", GOLDEN, started["recipe"]))
        self.assertEqual([c for _, c in self.sim.commands() if len(c) == 9], GOLDEN_BATCH)
        self.assertEqual(station.signal(signal.SIGINT), DONE, station.err())
        self.assertFalse(os.path.exists(os.path.join(self.dir, "other.jsonl")))

    def test_without_a_config_file_there_is_nothing_to_re_read(self):
        sim = self.start_sim(0, "--silent")
        station = self.start_station("--from", self.golden, "--log", self.audit, "--device", sim.link)
        station.wait_said("waiting for a controller")
        station.popen.send_signal(signal.SIGUSR1)
        station.wait_said("reload refused: the station was started without --config: there is nothing to re-read; "
                          "the station goes on as it was")
        self.assertEqual(station.signal(signal.SIGINT), DONE, station.err())


if __name__ == "__main__":
    fixture.main()
