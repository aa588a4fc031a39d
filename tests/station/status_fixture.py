"""What the status server's tests share: a station of a few boxes, a simulator behind each, serving its status
on a port of its own on 127.0.0.1, and HTTP requests to it."""

import http.client
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
import torvactl_fixture as fixture  # noqa: E402
from torvactl_fixture import GOLDEN, wine_rig  # noqa: E402

HOST = "127.0.0.1"


class StatusTestCase(unittest.TestCase):
    """A station of `boxes` boxes, a simulator behind each, serving its status on a port of its own."""
    boxes = 2
    sim_args = fixture.FAST_LINE
    # What the station's records name of its run (--station, --order, ...).
    run_args = ()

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
        self.port = fixture.free_port(HOST)

    def station_command(self, listen=None):
        command = [fixture.TORVACTL, "station", "--from", self.golden, "--log", self.audit,
                   "--listen", listen or "%s:%d" % (HOST, self.port)] + list(self.run_args)
        for sim in self.sims:
            command += ["--device", sim.link]
        return command

    def start_station(self, env=None):
        process = subprocess.Popen(self.station_command(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, env=dict(os.environ, **(env or {})))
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

    def records(self):
        return fixture.audit_records(self.audit)

    def wait_records(self, count, timeout=60):
        wine_rig.wait_until(lambda: len(self.records()) >= count, timeout, what="%d audit records" % count)

    def stop(self, process):
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=30)
        return process.returncode, out, err
