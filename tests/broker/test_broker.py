#!/usr/bin/env python3
"""Stations publishing to a real mosquitto broker and `torvactl collect` turning the broker's stream back into
one audit log: real stations programming units on simulated boxes, their chained records sent in order and
each landing in the central log once, through a broker killed and down for 30 s, a station killed and started
again and a collector killed and started again; verify and report on the central log per station; the boxes'
status and online retained; TLS with a CA and a password; and what is refused.

    test_broker.py --torvactl PATH --sim PATH [unittest arguments]
"""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

import broker_fixture as bf
from broker_fixture import Broker, Process, chained_lines, topic_level, wine_rig
from torvactl_fixture import DONE, FAILED, INTERRUPTED, audit_records, log_head, take_line_priority

PREFIX = "plant/hall-2"
# The status row's keys and steps, as the status page has them.
STATUS_KEYS = {"box", "device", "step", "step_text", "unit", "secs", "up", "last_unit", "last_result"}
STEPS = {"waiting", "reading", "writing", "verifying", "remove the unit", "box gone", "done"}


class Operator:
    """Puts a new unit on each of a station's boxes once the one there has its record, until stopped: the
    simulator's unit takes another IDNum, which the station reads as a unit swapped in."""

    def __init__(self, log, sims, tag):
        self.log, self.sims, self.tag = log, sims, tag
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        seen = {sim.link: 0 for sim in self.sims}
        placed = 0
        while not self.stopped.wait(0.2):
            records = audit_records(self.log)
            for sim in self.sims:
                count = sum(1 for r in records if r.get("device") == sim.link)
                if count > seen[sim.link]:
                    seen[sim.link] = count
                    placed += 1
                    try:
                        sim.control("set id TV-%s%03d" % (self.tag, placed))
                    except wine_rig.HarnessError:
                        return

    def stop(self):
        self.stopped.set()
        self.thread.join(timeout=10)


class BrokerTestCase(unittest.TestCase):
    def setUp(self):
        # Records, status and refusals must come within the link's and the tests' time limits, through a
        # broker and collectors killed and restarted.
        take_line_priority()
        self.dir = tempfile.mkdtemp(prefix="torvactl-broker-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.golden = os.path.join(self.dir, "golden.json")
        with open(self.golden, "w") as f:
            json.dump(bf.GOLDEN, f)
        self.central = os.path.join(self.dir, "central.jsonl")
        self.runs = 0

    def log_of(self, station):
        return os.path.join(self.dir, station + ".jsonl")

    def start_broker(self, **options):
        broker = Broker(os.path.join(self.dir, "broker"), **options).start()
        self.addCleanup(broker.stop)
        return broker

    def start_sim(self, index=0, silent=False):
        """A simulated box without the line's pacing, which is not what these tests check."""
        sim = wine_rig.Simulator(bf.fixture.SIM, os.path.join(self.dir, "sim%d" % index),
                                 os.path.join(self.dir, "box%d" % index),
                                 bf.FAST_LINE + (("--silent",) if silent else ()))
        sim.start()
        self.addCleanup(sim.stop)
        return sim

    def process(self, name, command, env=None, wrapper=()):
        """torvactl with command, run through wrapper's command when there is one."""
        self.runs += 1
        run = Process(self.dir, "%s-%d" % (name, self.runs), list(wrapper) + [bf.fixture.TORVACTL] + command, env)
        self.addCleanup(run.kill)
        return run

    def start_station(self, station, sims, url, *extra, env=None):
        command = ["station", "--from", self.golden, "--log", self.log_of(station), "--station", station,
                   "--publish", url] + list(extra)
        for sim in sims:
            command += ["--device", sim.link]
        return self.process(station, command, env)

    def start_operator(self, station, sims, tag):
        operator = Operator(self.log_of(station), sims, tag)
        self.addCleanup(operator.stop)
        return operator

    def start_collector(self, url, *extra, env=None, client="central-1", broker=None, wrapper=()):
        """With broker, waits until the collector's subscription is in: a first session keeps nothing sent
        before it."""
        suback = "Sending SUBACK to %s" % client
        before = broker.said(suback) if broker else 0
        run = self.process("collect", ["collect", url, "--log", self.central, "--id", client] + list(extra), env,
                           wrapper)
        if broker:
            wine_rig.wait_until(lambda: broker.said(suback) > before, 20, what="the collector's subscription")
        return run

    def wait_saved(self, broker):
        """Until a whole save of the broker's store: the line comes as a save starts, so two of them."""
        saved = broker.said("Saving in-memory database")
        wine_rig.wait_until(lambda: broker.said("Saving in-memory database") > saved + 1, 10, what="the broker's save")

    def stop_station(self, station):
        """Ctrl-C: 0, 1 when a unit swapped during its write was recorded an error, or 130 when it came while a
        unit was in progress."""
        self.assertIn(station.signal(signal.SIGINT), (DONE, 1, INTERRUPTED), station.err())

    def collected(self, station):
        return bf.collected(self.log_of(station))

    def last_seq(self, station):
        records = audit_records(self.log_of(station))
        return records[-1]["seq"] if records else 0

    def wait_records(self, station, count, timeout=90):
        wine_rig.wait_until(lambda: len(audit_records(self.log_of(station))) >= count, timeout,
                            what="%d records of %s" % (count, station))

    def wait_collected(self, stations, timeout=60):
        """Until the central log holds every record of the stations' logs."""
        def all_there():
            collected, _ = chained_lines(self.central)
            return all(chained_lines(self.log_of(s))[0].keys() <= collected.keys() for s in stations)
        wine_rig.wait_until(all_there, timeout, what="every record in the central log")

    def assert_collected_once_in_order(self, stations):
        """Every record of the stations' logs is in the central log once, byte for byte, in seq order per
        station, and nothing else is."""
        expected = {}
        for station in stations:
            expected.update(chained_lines(self.log_of(station))[0])
        collected, ordered = chained_lines(self.central)
        self.assertEqual(sorted(collected), sorted(expected))
        for key, lines in collected.items():
            self.assertEqual(lines, expected[key], key)
        for station in stations:
            seqs = [json.loads(line)["seq"] for line in ordered if json.loads(line)["station"] == station]
            self.assertEqual(seqs, sorted(seqs), station)

    def status(self, broker, station, sim):
        payload = broker.retained("%s/%s/boxes/%s/status" % (PREFIX, topic_level(station), topic_level(sim.link)))
        return json.loads(payload) if payload else None

    def json_of(self, *command):
        result = subprocess.run([bf.fixture.TORVACTL] + list(command), capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, DONE, result.stdout + result.stderr)
        return json.loads(result.stdout)


class PublishTests(BrokerTestCase):
    def test_records_status_and_online_reach_the_broker_and_the_place_is_kept(self):
        broker = self.start_broker()
        sims = [self.start_sim(0), self.start_sim(1, silent=True)]
        url = "%s/%s" % (broker.url_base, PREFIX)
        collector = self.start_collector(url, broker=broker)
        station = self.start_station("bay-1", sims, url)
        online = "%s/bay-1/online" % PREFIX
        wine_rig.wait_until(lambda: broker.retained(online) == "1", 20, what="online 1")
        # Said at the start, with where it publishes.
        self.assertIn("torvactl: broker: %s, as station bay-1\n" % url, station.err())
        # The silent box waits, its port open; its row has no unit yet.
        wine_rig.wait_until(lambda: (self.status(broker, "bay-1", sims[1]) or {}).get("up"), 20,
                            what="a waiting box's status")
        self.assertEqual(self.status(broker, "bay-1", sims[1]),
                         dict(self.status(broker, "bay-1", sims[1]), device=sims[1].link, unit=None, up=True,
                              last_unit=None, last_result=None))
        # A unit programmed shows in its box's status, and its record goes out.
        operator = self.start_operator("bay-1", sims[:1], "A")
        self.wait_records("bay-1", 3)
        operator.stop()
        last = audit_records(self.log_of("bay-1"))[-1]
        wine_rig.wait_until(lambda: (self.status(broker, "bay-1", sims[0]) or {}).get("last_unit") == last["idnum"],
                            30, what="the last unit in the status")
        row = self.status(broker, "bay-1", sims[0])
        self.assertEqual(set(row), STATUS_KEYS)
        self.assertIn(row["step"], STEPS)
        self.assertEqual(row["last_result"], last["result"])
        self.wait_collected(["bay-1"])
        wine_rig.wait_until(lambda: self.collected("bay-1") == self.last_seq("bay-1"), 10,
                            what="LOG.collected at the log's last seq")
        self.assertEqual(json.loads(broker.retained("%s/bay-1/collected" % PREFIX)),
                         {"seq": self.last_seq("bay-1"), "head": log_head(self.log_of("bay-1"))})
        # Records are not retained.
        self.assertEqual(broker.subscribe("%s/+/records" % PREFIX, 5, retained_only=True, timeout=2), [])
        self.stop_station(station)
        self.assertEqual(broker.retained(online), "0")
        for sim in sims:
            self.assertEqual((self.status(broker, "bay-1", sim)["step"], self.status(broker, "bay-1", sim)["up"]),
                             ("done", False))
        self.assertEqual(collector.signal(signal.SIGTERM), DONE, collector.err())
        self.assert_collected_once_in_order(["bay-1"])
        self.assertNotIn("cannot reach the broker", station.err())

    def test_a_broker_that_hangs_never_delays_a_unit(self):
        broker = self.start_broker()
        sim = self.start_sim(0)
        url = "%s/%s" % (broker.url_base, PREFIX)
        self.start_collector(url, broker=broker)
        station = self.start_station("bay-1", [sim], url)
        self.wait_records("bay-1", 1)
        wine_rig.wait_until(lambda: self.collected("bay-1") == 1, 10, what="LOG.collected at 1")
        # The broker stops answering (as a hung machine would) while a unit comes. Held by it, the box would
        # fall silent for at least the link's 10 s keepalive: the line's commands show it, however loaded the
        # machine is. Between units the station says "*stop" about once a second.
        hung = time.monotonic()
        os.kill(broker.popen.pid, signal.SIGSTOP)
        try:
            sim.control("set id TV-4411")
            self.wait_records("bay-1", 2, timeout=120)
        finally:
            os.kill(broker.popen.pid, signal.SIGCONT)
        sent = [t for t, _ in sim.commands() if t >= hung] + [time.monotonic()]
        self.assertLess(max(b - a for a, b in zip(sent, sent[1:])), 5, "the box fell silent while the broker hung")
        self.assertEqual(audit_records(self.log_of("bay-1"))[-1]["idnum"], "TV-4411")
        # Back, the broker gets the rest once the station's retry (up to 30 s apart) comes round.
        wine_rig.wait_until(lambda: self.collected("bay-1") == self.last_seq("bay-1"), 60,
                            what="LOG.collected at the log's last seq")
        self.stop_station(station)


class ShiftTests(BrokerTestCase):
    """A plant's shift: two stations of two boxes each and a collector, through a broker killed mid-shift and
    down for 30 s, a station killed and started again, and the collector killed and started again."""

    STATIONS = ("bay-1", "bay-2")

    def test_every_record_of_two_stations_reaches_the_central_log_once_through_every_restart(self):
        broker = self.start_broker()
        url = "%s/%s" % (broker.url_base, PREFIX)
        collector = self.start_collector(url, broker=broker)
        sims = {"bay-1": [self.start_sim(0), self.start_sim(1)], "bay-2": [self.start_sim(2), self.start_sim(3)]}
        stations, operators = {}, []
        for tag, name in zip("AB", self.STATIONS):
            stations[name] = self.start_station(name, sims[name], url)
            operators.append(self.start_operator(name, sims[name], tag))
        for name in self.STATIONS:
            self.wait_records(name, 3)
        self.wait_collected(self.STATIONS)
        # Killed before it first saved the collector's session, the broker would forget it.
        self.wait_saved(broker)

        # The broker is killed mid-shift and stays down 30 s; the stations go on and each says so once.
        broker.kill()
        down = time.monotonic()
        counts = {name: len(audit_records(self.log_of(name))) for name in self.STATIONS}
        for name in self.STATIONS:
            stations[name].wait_said("cannot reach the broker 127.0.0.1:%d" % broker.port)
        # One station crashes meanwhile and is started again on its log.
        time.sleep(8)
        stations["bay-1"].kill()
        stations["bay-1"] = self.start_station("bay-1", sims["bay-1"], url)
        for name in self.STATIONS:
            self.wait_records(name, counts[name] + 2)
        time.sleep(max(0.0, 30 - (time.monotonic() - down)))
        broker.start()
        for name in self.STATIONS:
            stations[name].wait_said("the broker 127.0.0.1:%d is back" % broker.port, timeout=40)
        self.wait_collected(self.STATIONS)
        self.assertEqual(stations["bay-2"].err().count("cannot reach the broker"), 1, stations["bay-2"].err())

        # The collector is killed; the broker keeps what comes meanwhile until it is back.
        collector.kill()
        counts = {name: len(audit_records(self.log_of(name))) for name in self.STATIONS}
        for name in self.STATIONS:
            self.wait_records(name, counts[name] + 2)
        collector = self.start_collector(url)
        for operator in operators:
            operator.stop()
        for name in self.STATIONS:
            self.stop_station(stations[name])
        self.wait_collected(self.STATIONS)
        time.sleep(1)
        self.assertEqual(collector.signal(signal.SIGINT), DONE, collector.err())

        self.assert_collected_once_in_order(self.STATIONS)
        self.assert_verified_per_station()
        self.assert_report_sums()

    def assert_verified_per_station(self):
        verdict = self.json_of("verify", "--json", self.central)
        self.assertTrue(verdict["intact"], verdict)
        chains = {chain["station"]: chain for chain in verdict["logs"][0]["stations"]}
        self.assertEqual(sorted(chains), sorted(self.STATIONS))
        for name in self.STATIONS:
            own = chained_lines(self.log_of(name))[1]
            self.assertEqual((chains[name]["records"], chains[name]["intact"], chains[name]["head"]),
                             (len(own), True, log_head(self.log_of(name))), name)
        # In words: a line per station's chain.
        result = subprocess.run([bf.fixture.TORVACTL, "verify", self.central], capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(result.returncode, DONE, result.stdout + result.stderr)
        self.assertEqual(sorted(result.stdout.splitlines()), [
            "%s station %s: %d records, chain intact, head %s" % (self.central, name, chains[name]["records"],
                                                                 chains[name]["head"]) for name in self.STATIONS])
        # Each station's own log is in the central log, byte for byte.
        for name in self.STATIONS:
            found = self.json_of("verify", "--against", self.central, self.log_of(name), "--json")
            self.assertEqual((found["records"], found["found"], found["unmatched"]),
                             (chains[name]["records"], chains[name]["records"], []), name)

    def assert_report_sums(self):
        keys = ("records", "passed", "failed", "errors", "interrupted")
        # A station's section of the central log's report is its own log's report.
        station_keys = keys + ("units", "first_pass_yield", "final_yield", "by_device")
        central = self.json_of("report", "--json", self.central)
        by_station = {}
        for name in self.STATIONS:
            own = self.json_of("report", "--json", self.log_of(name))
            by_station[name] = {k: own[k] for k in keys}
            self.assertEqual({k: central["by_station"][name][k] for k in station_keys},
                             {k: own[k] for k in station_keys}, name)
        self.assertEqual({name: {k: central["by_station"][name][k] for k in keys} for name in central["by_station"]},
                         by_station)
        self.assertEqual({k: central[k] for k in keys}, {k: sum(s[k] for s in by_station.values()) for k in keys})


class CollectTests(BrokerTestCase):
    def publish(self, broker, topic, line):
        subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1", "-t",
                        "%s/%s/records" % (PREFIX, topic), "-m", line.rstrip("\n")], check=True, timeout=60)

    def test_records_are_kept_once_and_a_restart_knows_its_log(self):
        broker = self.start_broker()
        url = "%s/%s" % (broker.url_base, PREFIX)
        collector = self.start_collector(url, broker=broker)
        collector.wait_said("(0 records there already)")
        a = bf.ChainedLog(self.log_of("line-a"), "line-a").append(3)
        b = bf.ChainedLog(self.log_of("line-b"), "line-b").append(2)
        for topic, line in [("line-a", a[0]), ("line-a", a[0]), ("line-b", b[0]), ("line-a", a[1])]:
            self.publish(broker, topic, line)
        wine_rig.wait_until(lambda: len(chained_lines(self.central)[1]) == 3, 10, what="three records")
        # One collector writes a log.
        second = self.start_collector(url, client="central-2")
        self.assertEqual(second.popen.wait(timeout=20), FAILED)
        self.assertIn("is in use by another", second.err())
        time.sleep(1.5)
        self.assertEqual(collector.signal(signal.SIGTERM), DONE, collector.err())
        self.assertIn("collect: 3 records appended, 1 copies dropped, 0 refused", collector.out())

        # Delivered again after a restart, a record it wrote before is dropped; what came meanwhile is kept.
        self.publish(broker, "line-a", a[2])
        collector = self.start_collector(url)
        collector.wait_said("(3 records there already)")
        self.publish(broker, "line-a", a[1])
        self.publish(broker, "line-b", b[1])
        wine_rig.wait_until(lambda: len(chained_lines(self.central)[1]) == 5, 10, what="five records")
        time.sleep(0.5)
        self.assertEqual(collector.signal(signal.SIGINT), DONE, collector.err())
        with open(self.central) as f:
            self.assertEqual(sorted(f.readlines()), sorted(a + b))


if __name__ == "__main__":
    bf.main()
