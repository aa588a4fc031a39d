#!/usr/bin/env python3
"""The station publishing to a real mosquitto broker and `torvactl collect` turning the broker's stream back into
one audit log: records appended to the station's log while it runs are sent in order and each lands in the
central log once, through a broker killed and restarted, a station killed and restarted and a collector killed
and restarted; the boxes' status and online retained; TLS with a CA and a password; and what is refused.

    test_broker.py --torvactl PATH --sim PATH [unittest arguments]
"""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import broker_fixture as bf
from broker_fixture import STATION, Broker, ChainedLog, Process, chained_lines, topic_level, wine_rig
from torvactl_fixture import DONE, FAILED, INTERRUPTED, USAGE

PREFIX = "plant/hall-2"


class BrokerTestCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="torvactl-broker-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.golden = os.path.join(self.dir, "golden.json")
        with open(self.golden, "w") as f:
            json.dump(bf.GOLDEN, f)
        self.audit = os.path.join(self.dir, "audit.jsonl")
        self.central = os.path.join(self.dir, "central.jsonl")
        self.chain = ChainedLog(self.audit)
        self.runs = 0

    def start_broker(self, **options):
        broker = Broker(os.path.join(self.dir, "broker"), **options).start()
        self.addCleanup(broker.stop)
        return broker

    def start_sim(self, index=0, silent=True):
        sim = wine_rig.Simulator(bf.fixture.SIM, os.path.join(self.dir, "sim%d" % index),
                                 os.path.join(self.dir, "box%d" % index), ["--silent"] if silent else [])
        sim.start()
        self.addCleanup(sim.stop)
        return sim

    def process(self, name, command, env=None):
        self.runs += 1
        run = Process(self.dir, "%s-%d" % (name, self.runs), [bf.fixture.TORVACTL] + command, env)
        self.addCleanup(run.kill)
        return run

    def start_station(self, sims, url, *extra, env=None):
        command = ["station", "--from", self.golden, "--log", self.audit, "--publish", url] + list(extra)
        for sim in sims:
            command += ["--device", sim.link]
        return self.process("station", command, env)

    def start_collector(self, url, *extra, env=None, client="central-1", broker=None):
        """With broker, waits until the collector's subscription is in: a first session keeps nothing sent
        before it."""
        suback = "Sending SUBACK to %s" % client
        before = broker.said(suback) if broker else 0
        run = self.process("collect", ["collect", url, "--log", self.central, "--id", client] + list(extra), env)
        if broker:
            wine_rig.wait_until(lambda: broker.said(suback) > before, 20, what="the collector's subscription")
        return run

    def wait_saved(self, broker):
        """Until a whole save of the broker's store: the line comes as a save starts, so two of them."""
        saved = broker.said("Saving in-memory database")
        wine_rig.wait_until(lambda: broker.said("Saving in-memory database") > saved + 1, 10, what="the broker's save")

    def stop_station(self, station):
        """Ctrl-C: 0, or 130 when it came while a silent box's query was in flight."""
        self.assertIn(station.signal(signal.SIGINT), (DONE, INTERRUPTED), station.err())

    def published(self):
        path = self.audit + ".published"
        if not os.path.exists(path):
            return 0
        with open(path) as f:
            text = f.read()
        return int(text) if text.strip() else 0

    def wait_collected(self, timeout=30):
        """Until the central log holds every chained record of the station's log."""
        def all_there():
            expected, _ = chained_lines(self.audit)
            collected, _ = chained_lines(self.central)
            return expected.keys() <= collected.keys()
        wine_rig.wait_until(all_there, timeout, what="every record in the central log")

    def assert_collected_once_in_order(self):
        """Every record of the station's log is in the central log once, byte for byte, in seq order."""
        expected, _ = chained_lines(self.audit)
        collected, ordered = chained_lines(self.central)
        self.assertEqual(sorted(collected), sorted(expected))
        for key, lines in collected.items():
            self.assertEqual(lines, expected[key], key)
        seqs = [json.loads(line)["seq"] for line in ordered if json.loads(line)["station"] == STATION]
        self.assertEqual(seqs, sorted(seqs))

    def status(self, broker, sim):
        payload = broker.retained("%s/%s/boxes/%s/status" % (PREFIX, topic_level(STATION), topic_level(sim.link)))
        return json.loads(payload) if payload else None


class PublishTests(BrokerTestCase):
    def test_records_status_and_online_reach_the_broker_and_the_place_is_kept(self):
        broker = self.start_broker()
        sims = [self.start_sim(0), self.start_sim(1)]
        url = "%s/%s" % (broker.url_base, PREFIX)
        collector = self.start_collector(url, broker=broker)
        station = self.start_station(sims, url)
        online = "%s/%s/online" % (PREFIX, topic_level(STATION))
        wine_rig.wait_until(lambda: broker.retained(online) == "1", 20, what="online 1")
        for sim in sims:
            wine_rig.wait_until(lambda: (self.status(broker, sim) or {}).get("step") == "waiting", 20,
                                what="a waiting box's status")
            self.assertEqual(self.status(broker, sim)["device"], sim.link)
            self.assertTrue(self.status(broker, sim)["up"])
        self.chain.append(3)
        time.sleep(0.3)
        self.chain.append(2)
        self.wait_collected()
        wine_rig.wait_until(lambda: self.published() == 5, 10, what="LOG.published at 5")
        # Records go out as they stand in the log, in order.
        messages = broker.subscribe("%s/+/records" % PREFIX, 5, retained_only=False, timeout=2)
        self.assertEqual(messages, [], "records are not retained")
        # A unit programmed shows in its box's status.
        sims[0].control("silent off")
        wine_rig.wait_until(lambda: (self.status(broker, sims[0]) or {}).get("last_result") == "pass", 60,
                            what="the unit's pass in the status")
        self.assertEqual(self.status(broker, sims[0])["last_unit"], "TV-4410")
        self.assertEqual(self.status(broker, sims[1])["last_result"], None)
        self.chain.append(1)
        self.wait_collected()
        self.stop_station(station)
        self.assertEqual(broker.retained(online), "0")
        for sim in sims:
            self.assertEqual((self.status(broker, sim)["step"], self.status(broker, sim)["up"]), ("done", False))
        self.assertEqual(collector.signal(signal.SIGTERM), DONE, collector.err())
        self.assert_collected_once_in_order()
        self.assertNotIn("cannot reach the broker", station.err())

    def test_a_broker_that_hangs_never_delays_a_unit(self):
        broker = self.start_broker()
        sim = self.start_sim(0, silent=False)
        url = "%s/%s" % (broker.url_base, PREFIX)
        station = self.start_station([sim], url)
        wine_rig.wait_until(lambda: len(bf.fixture.audit_records(self.audit)) >= 1, 60, what="the first unit")
        self.chain.append(2)
        wine_rig.wait_until(lambda: self.published() == 2, 10, what="LOG.published at 2")
        # The broker stops answering (as a hung machine would) while records wait and a unit comes.
        os.kill(broker.popen.pid, signal.SIGSTOP)
        try:
            self.chain.append(30)
            answered = time.monotonic()
            sim.control("unplug 3")
            sim.control("set id TV-4411")
            wine_rig.wait_until(lambda: any(r.get("idnum") == "TV-4411" for r in bf.fixture.audit_records(self.audit)),
                                60, what="the second unit's record")
            took = time.monotonic() - answered
        finally:
            os.kill(broker.popen.pid, signal.SIGCONT)
        # Three seconds away, about as long again to program it: not held by the broker.
        self.assertLess(took, 20)
        wine_rig.wait_until(lambda: self.published() == 32, 30, what="LOG.published at 32")
        self.stop_station(station)


class OutageTests(BrokerTestCase):
    def test_every_record_arrives_once_through_a_broker_station_and_collector_each_killed(self):
        broker = self.start_broker()
        sim = self.start_sim()
        url = "%s/%s" % (broker.url_base, PREFIX)
        collector = self.start_collector(url, broker=broker)
        station = self.start_station([sim], url)
        for _ in range(5):
            self.chain.append(2)
            time.sleep(0.1)
        self.wait_collected()
        # Killed before it first saved the collector's session, the broker would forget it.
        self.wait_saved(broker)
        # The broker is killed mid-shift; the station goes on, says so once, and says when it is back.
        broker.kill()
        for _ in range(5):
            self.chain.append(2)
            time.sleep(0.2)
        station.wait_said("cannot reach the broker 127.0.0.1:%d" % broker.port)
        time.sleep(4)
        broker.start()
        station.wait_said("the broker 127.0.0.1:%d is back" % broker.port, timeout=40)
        self.chain.append(5)
        self.wait_collected(timeout=40)
        self.assertEqual(station.err().count("cannot reach the broker"), 1, station.err())
        collector.wait_said("the broker 127.0.0.1:%d is back" % broker.port, timeout=40)

        # The station crashes with records waiting; started again it sends what the broker never acknowledged.
        station.kill()
        self.chain.append(5)
        station = self.start_station([sim], url)
        self.wait_collected()

        # The collector is killed; the broker keeps its records until it is back.
        collector.kill()
        self.chain.append(10)
        wine_rig.wait_until(lambda: self.published() == self.chain.seq, 20, what="every record acknowledged")
        # The broker killed again within a second of acknowledging: its last save may lack them, and the
        # station sends what it acknowledged just before it went away again.
        self.chain.append(5)
        wine_rig.wait_until(lambda: self.published() == self.chain.seq, 20, what="the last records acknowledged")
        backs = station.err().count("is back")
        broker.kill()
        broker.start()
        wine_rig.wait_until(lambda: station.err().count("is back") > backs, 40, what="the station back")
        collector = self.start_collector(url)
        self.wait_collected(timeout=40)
        time.sleep(1)
        self.assertEqual(collector.signal(signal.SIGINT), DONE, collector.err())
        self.stop_station(station)
        self.assert_collected_once_in_order()
        self.assertEqual(len(chained_lines(self.central)[1]), self.chain.seq)
        self.assert_report_sums()

    def assert_report_sums(self):
        def figures(log):
            result = subprocess.run([bf.fixture.TORVACTL, "report", "--json", log], capture_output=True, text=True,
                                    timeout=60)
            self.assertEqual(result.returncode, DONE, result.stderr)
            return json.loads(result.stdout)
        station, central = figures(self.audit), figures(self.central)
        counts = {k: station[k] for k in ("records", "passed", "failed", "errors", "interrupted")}
        self.assertEqual(central["by_station"], {STATION: counts})
        self.assertEqual({k: central[k] for k in counts}, counts)


class CollectTests(BrokerTestCase):
    def publish(self, broker, topic, payload):
        subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1", "-t", topic,
                        "-m", payload], check=True, timeout=10)

    def record(self, station, seq):
        return json.dumps({"time": "2026-12-12T08:00:%02dZ" % seq, "result": "pass", "station": station,
                           "seq": seq})

    def test_records_are_kept_once_others_are_said_and_a_restart_remembers_its_log(self):
        broker = self.start_broker()
        url = "%s/%s" % (broker.url_base, PREFIX)
        collector = self.start_collector(url, broker=broker)
        collector.wait_said("(0 records there already)")
        for topic, payload in [("line-a", self.record("line-a", 1)), ("line-a", self.record("line-a", 1)),
                               ("line-b", self.record("line-b", 1)), ("line-x", "garbage"),
                               ("line-a", json.dumps({"time": "2026-12-12T08:00:00Z", "result": "pass"})),
                               ("line-a", self.record("line-a", 2))]:
            self.publish(broker, "%s/%s/records" % (PREFIX, topic), payload)
        wine_rig.wait_until(lambda: len(chained_lines(self.central)[1]) == 3, 10, what="three records")
        collector.wait_said("skipped a message on %s/line-x/records: not a record (not a JSON object)" % PREFIX)
        collector.wait_said("skipped a message on %s/line-a/records: not a record (no \"seq\")" % PREFIX)
        # One collector writes a log.
        second = self.start_collector(url, client="central-2")
        self.assertEqual(second.popen.wait(timeout=20), FAILED)
        self.assertIn("is held by another process", second.err())
        time.sleep(1.5)
        self.assertEqual(collector.signal(signal.SIGTERM), DONE, collector.err())
        self.assertIn("collect: 3 records appended, 1 copies dropped, 2 messages skipped", collector.out())

        # Delivered again after a restart, a record it wrote before is dropped; what came meanwhile is kept.
        self.publish(broker, "%s/line-a/records" % PREFIX, self.record("line-a", 3))
        collector = self.start_collector(url)
        collector.wait_said("(3 records there already)")
        self.publish(broker, "%s/line-a/records" % PREFIX, self.record("line-a", 2))
        self.publish(broker, "%s/line-b/records" % PREFIX, self.record("line-b", 2))
        wine_rig.wait_until(lambda: len(chained_lines(self.central)[1]) == 5, 10, what="five records")
        time.sleep(0.5)
        self.assertEqual(collector.signal(signal.SIGINT), DONE, collector.err())
        keyed, _ = chained_lines(self.central)
        self.assertEqual(sorted(keyed), [("line-a", 1), ("line-a", 2), ("line-a", 3), ("line-b", 1), ("line-b", 2)])
        self.assertTrue(all(len(lines) == 1 for lines in keyed.values()))


class TlsTests(BrokerTestCase):
    def test_tls_with_a_ca_and_a_password_from_the_environment_and_what_is_refused(self):
        certificates = bf.make_certificates(os.path.join(self.dir, "tls"))
        passwords = os.path.join(self.dir, "tls", "passwords")
        subprocess.run(["mosquitto_passwd", "-c", "-b", passwords, "line-7", "s3cret"], check=True, timeout=30)
        os.chmod(passwords, 0o644)
        broker = self.start_broker(tls=certificates, password_file=passwords)
        url = "mqtts://127.0.0.1:%d/%s" % (broker.port, PREFIX)
        secret = {"TORVA_MQTT_PASSWORD": "s3cret"}
        sim = self.start_sim()
        collector = self.start_collector(url, "--mqtt-user", "line-7", "--mqtt-ca", certificates["ca"], env=secret,
                                         broker=broker)
        station = self.start_station([sim], url, "--mqtt-user", "line-7", "--mqtt-ca", certificates["ca"], env=secret)
        self.chain.append(3)
        self.wait_collected()
        self.stop_station(station)
        self.assertEqual(collector.signal(signal.SIGTERM), DONE, collector.err())
        self.assert_collected_once_in_order()
        self.assertNotIn("s3cret", station.err() + collector.err())

        # Each refusal is said with its reason, and the collector waits for a broker it may trust.
        refusals = [
            ("another CA", url, ["--mqtt-ca", certificates["other_ca"]], secret, "certificate verify failed"),
            ("the system's CAs", url, [], secret, "certificate verify failed"),
            ("a host the certificate does not name", "mqtts://localhost:%d/%s" % (broker.port, PREFIX),
             ["--mqtt-ca", certificates["ca"]], secret, "certificate verify failed"),
            ("a wrong password", url, ["--mqtt-ca", certificates["ca"]], {"TORVA_MQTT_PASSWORD": "guess"},
             "not authorised"),
        ]
        for what, target, options, env, reason in refusals:
            with self.subTest(what):
                run = self.start_collector(target, "--mqtt-user", "line-7", *options, env=env, client="c-%d" % self.runs)
                run.wait_said("cannot reach the broker")
                self.assertIn(reason, run.err())
                self.assertEqual(run.signal(signal.SIGTERM), DONE, run.err())
        # The station says the same and goes on.
        station = self.start_station([sim], url, "--mqtt-user", "line-7", "--mqtt-ca", certificates["other_ca"],
                                     env=secret)
        station.wait_said("cannot reach the broker 127.0.0.1:%d" % broker.port)
        self.assertIn("certificate verify failed", station.err())
        self.assertIsNone(station.popen.poll())
        self.stop_station(station)


class BrokerRefusalTests(BrokerTestCase):
    def test_a_bad_broker_or_ca_is_refused_before_the_port_is_opened(self):
        sim = self.start_sim()
        missing = os.path.join(self.dir, "no-such-ca.pem")
        for url, extra, said in [("mqtt://127.0.0.1/plant/+", [], "holds a wildcard"),
                                 ("mqtt://127.0.0.1/pl#nt", [], "holds a wildcard"),
                                 ("tcp://127.0.0.1/plant", [], "does not start with mqtt://"),
                                 ("mqtt://127.0.0.1:99999/plant", [], "port is not a number"),
                                 ("mqtts://127.0.0.1/plant", ["--mqtt-ca", missing], "cannot read the CA file")]:
            run = self.start_station([sim], url, *extra)
            self.assertEqual(run.popen.wait(timeout=30), USAGE, run.err())
            self.assertIn(said, run.err())
        self.assertEqual(json.loads(sim.control("state"))["port"], "closed")
        self.assertEqual(sim.commands(), [])
        self.assertFalse(os.path.exists(self.audit))

    def test_a_broker_not_there_at_the_start_is_said_and_the_units_go_on(self):
        sim = self.start_sim(silent=False)
        port = bf.free_port()
        station = self.start_station([sim], "mqtt://127.0.0.1:%d/%s" % (port, PREFIX))
        station.wait_said("cannot reach the broker 127.0.0.1:%d (Connection refused)" % port)
        wine_rig.wait_until(lambda: len(bf.fixture.audit_records(self.audit)) >= 1, 60, what="the unit's record")
        self.assertEqual(bf.fixture.audit_records(self.audit)[0]["result"], "pass")
        self.stop_station(station)
        self.assertEqual(station.err().count("cannot reach the broker"), 1)


if __name__ == "__main__":
    bf.main()
