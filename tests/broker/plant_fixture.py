"""What the plant's record tests share: stations that publish a log the test writes (a real station on a silent
box, whose log gets records as a station appends them), the broker's own account of what it received, and the
end of every case: every record of every station's log in the central log exactly once, byte for byte, each
chain intact under verify, and each refusal both in CENTRAL.refused and on the collector's stderr.
"""

import collections
import json
import os
import signal
import subprocess

import broker_fixture as bf
from broker_fixture import ChainedLog, wine_rig
from test_broker import PREFIX, BrokerTestCase
from torvactl_fixture import DONE

__all__ = ["PREFIX", "PlantTestCase", "record_lines", "unread_bytes", "wine_rig"]


def record_lines(path):
    """The log's whole lines that are records of a chain (a seq and a station), as bytes, in file order."""
    if not os.path.exists(path):
        return []
    lines = []
    with open(path, "rb") as f:
        for line in f:
            try:
                record = json.loads(line) if line.endswith(b"\n") else None
            except ValueError:
                continue
            if isinstance(record, dict) and "seq" in record and "station" in record:
                lines.append(line)
    return lines


def unread_bytes(pid):
    """What the process's TCP sockets have received that it has not read yet."""
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[len("socket:["):-1])
    unread = 0
    for table in ("tcp", "tcp6"):
        with open("/proc/%d/net/%s" % (pid, table)) as f:
            next(f)
            for line in f:
                fields = line.split()
                if fields[9] in inodes:
                    unread += int(fields[4].split(":")[1], 16)
    return unread


class PlantTestCase(BrokerTestCase):
    def setUp(self):
        super().setUp()
        self.refused = self.central + ".refused"
        self.sims = 0

    def url(self, broker):
        return "%s/%s" % (broker.url_base, PREFIX)

    def station_log(self, name, log_name=None):
        """A log the test appends records to, as the station would; its units named after the log."""
        return ChainedLog(self.log_of(log_name or name), name, tag=log_name or "")

    def start_publishing(self, name, url, *extra, log_name=None, env=None, box=None):
        """A station on a silent box (named box when given): it never programs a unit, and publishes what its
        log gets."""
        sim = self.start_sim(100 + self.sims, silent=True)
        self.sims += 1
        command = ["station", "--from", self.golden, "--log", self.log_of(log_name or name), "--station", name,
                   "--publish", url, "--device", "%s=%s" % (box, sim.link) if box else sim.link] + list(extra)
        return self.process(name, command, env)

    def broker_lines(self, broker, *parts):
        """Lines of the broker's log that hold every one of parts."""
        path = os.path.join(broker.folder, "broker.log")
        if not os.path.exists(path):
            return 0
        with open(path, errors="replace") as f:
            return sum(1 for line in f if all(part in line for part in parts))

    def received(self, broker, station):
        """The records the broker has taken from the station's client."""
        return self.broker_lines(broker, "Received PUBLISH from torvactl-station-%s " % station, "/records'")

    def sent_to(self, broker, client):
        """The records the broker has sent to the client."""
        return self.broker_lines(broker, "Sending PUBLISH to %s " % client, "/records'")

    def traced_pid(self, tracer):
        """The program strace runs."""
        with open("/proc/%d/task/%d/children" % (tracer.popen.pid, tracer.popen.pid)) as f:
            return int(f.read().split()[0])

    def stop_traced(self, tracer):
        """SIGTERM to the program strace runs (strace itself would only let go of it); its exit status."""
        os.kill(self.traced_pid(tracer), signal.SIGTERM)
        return tracer.popen.wait(timeout=30)

    def held_of(self, log):
        """How many of the log's records the central log holds."""
        own = set(record_lines(log))
        return sum(1 for line in record_lines(self.central) if line in own)

    def wait_central(self, logs, timeout=60):
        """Until every record line of the logs is in the central log."""
        def all_there():
            held = set(record_lines(self.central))
            return all(line in held for log in logs for line in record_lines(log))
        wine_rig.wait_until(all_there, timeout, what="every record in the central log")

    def wait_confirmed(self, log, seq, timeout=30):
        wine_rig.wait_until(lambda: bf.collected(log) == seq, timeout, what="LOG.collected at seq %d" % seq)

    def seqs(self, path, station):
        return [json.loads(line)["seq"] for line in record_lines(path) if json.loads(line)["station"] == station]

    def figures(self, what, stations):
        """The central log's records against the stations' logs, and what verify says of it, for the account
        of a case."""
        lines = []
        for station, logs in stations.items():
            own = [self.seqs(log, station) for log in logs]
            lines.append("  %s: %s %s; central %s" % (what, station, " + ".join(str(s) for s in own),
                                                        self.seqs(self.central, station)))
        result = subprocess.run([bf.fixture.TORVACTL, "verify", self.central], capture_output=True, text=True,
                                timeout=60)
        lines += ["    verify (exit %d): %s" % (result.returncode, line) for line in result.stdout.splitlines()]
        print("\n".join(lines), flush=True)

    def verify_json(self):
        result = subprocess.run([bf.fixture.TORVACTL, "verify", "--json", self.central], capture_output=True,
                                text=True, timeout=60)
        return result.returncode, json.loads(result.stdout)

    def assert_plant_record(self, logs, chains, collectors=()):
        """The end of a case: the logs' records in the central log exactly once, nothing else there; verify
        intact with chains ({station: [records of each chain]}); every line of CENTRAL.refused said on the
        collectors' stderr."""
        expected = collections.Counter(line for log in logs for line in record_lines(log))
        self.assertEqual(collections.Counter(record_lines(self.central)), expected)
        code, verdict = self.verify_json()
        self.assertEqual(code, DONE, verdict)
        self.assertTrue(verdict["intact"], verdict)
        found = collections.defaultdict(list)
        for chain in verdict["logs"][0]["stations"]:
            found[chain["station"]].append(chain["records"])
        self.assertEqual(dict(found), chains)
        said = "".join(collector.err() for collector in collectors)
        for refused in self.refusals():
            self.assertIn("refused a message on %s: %s" % (refused["topic"], refused["why"]), said)

    def refusals(self):
        if not os.path.exists(self.refused):
            return []
        with open(self.refused) as f:
            return [json.loads(line) for line in f]
