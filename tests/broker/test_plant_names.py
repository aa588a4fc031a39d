#!/usr/bin/env python3
"""Who files records under which name: records forged with mosquitto_pub refused, kept and said while the genuine
ones are filed; a station that archives its log and starts a new one; two stations left at one name; the
certificate configuration of docs/station.md, made with openssl, run by a real mosquitto; and the broker link
against brokers this machine does not have (one that speaks only MQTT 3.1.1, one that says a session was taken
over), played by a few lines of Python.

    test_plant_names.py --torvactl PATH --sim PATH [unittest arguments]
"""

import hashlib
import http.client
import json
import os
import signal
import socket
import subprocess
import threading
import time

import broker_fixture as bf
from broker_fixture import ChainedLog
from plant_fixture import PREFIX, PlantTestCase, record_lines, wine_rig
from torvactl_fixture import DONE


def forged(station, seq, prev, path):
    """A record of station at seq after prev, as a forger would make it, written to path."""
    log = ChainedLog(path, station, tag="FORGED")
    log.seq, log.prev = seq - 1, prev
    return log.append()[0].rstrip("\n")


class ForgedRecordsTests(PlantTestCase):
    def publish(self, broker, topic, payload, *options):
        command = ["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1", "-t",
                   "%s/%s/records" % (PREFIX, topic)] + list(options)
        if isinstance(payload, bytes):
            path = os.path.join(self.dir, "payload")
            with open(path, "wb") as f:
                f.write(payload)
            command += ["-f", path]
        else:
            command += ["-m", payload]
        subprocess.run(command, check=True, timeout=60)

    def test_forged_records_are_refused_kept_and_said_and_the_genuine_ones_filed(self):
        broker = self.start_broker()
        url = self.url(broker)
        collector = self.start_collector(url, broker=broker)
        log = self.station_log("line-7")
        lines = log.append(3)
        station = self.start_publishing("line-7", url)
        self.wait_confirmed(log.path, 3)
        self.figures("case 2, before the forgeries", {"line-7": [log.path]})
        scratch = os.path.join(self.dir, "forger.jsonl")
        # (topic, payload, reason)
        forgeries = [
            ("line-9", forged("line-7", 4, log.prev, scratch), "other_station"),
            ("line-9", forged("line-9", 4, log.prev, scratch), "other_chain"),
            ("line-7", forged("line-7", 2, hashlib.sha256(lines[0].encode()).hexdigest(), scratch), "fork"),
            ("line-7", forged("line-7", 9, "ab" * 32, scratch), "gap"),
            ("line-9", b"garbage\x00\xff", "not_a_record"),
        ]
        for topic, payload, _ in forgeries:
            self.publish(broker, topic, payload)
        wine_rig.wait_until(lambda: len(self.refusals()) == len(forgeries), 20, what="every forgery refused")
        # line-7's own next record, whose place a forgery claimed, is filed.
        log.append()
        self.wait_confirmed(log.path, 4)
        self.figures("case 2, after", {"line-7": [log.path]})
        self.stop_station(station)
        self.assertEqual(collector.signal(signal.SIGTERM), DONE, collector.err())
        refusals = self.refusals()
        self.assertEqual([(r["topic"], r["reason"]) for r in refusals],
                         [("%s/%s/records" % (PREFIX, topic), reason) for topic, _, reason in forgeries])
        for refused, (_, payload, _) in zip(refusals, forgeries):
            self.assertEqual(refused["bytes"], len(payload))
            if isinstance(payload, str):
                self.assertEqual(refused["payload"], payload)
        with open(self.refused, "rb") as f:
            self.assertIn(b'"payload": "garbage\\u0000\\u00FF"', f.read())
        self.assertIn("5 refused (not_a_record 1, other_station 1, other_chain 1, fork 1, gap 1)", collector.out())
        self.assert_plant_record([log.path], {"line-7": [4]}, [collector])


class NewLogTests(PlantTestCase):
    def test_a_station_that_starts_a_new_log_files_it_as_a_chain_of_its_own(self):
        broker = self.start_broker()
        url = self.url(broker)
        collector = self.start_collector(url, broker=broker)
        log = self.station_log("bay-1")
        log.append(3)
        station = self.start_publishing("bay-1", url)
        self.wait_confirmed(log.path, 3)
        self.stop_station(station)
        archived = os.path.join(self.dir, "archive.jsonl")
        os.rename(log.path, archived)
        log = self.station_log("bay-1")
        log.append(2)
        station = self.start_publishing("bay-1", url)
        station.wait_said("names seq 3, which is no record of %s (a log started anew)" % log.path)
        self.wait_confirmed(log.path, 2)
        self.stop_station(station)
        self.assertNotIn("the collector holds seq", station.err())
        self.assertEqual(collector.signal(signal.SIGTERM), DONE, collector.err())
        self.assert_plant_record([archived, log.path], {"bay-1": [3, 2]}, [collector])
        result = subprocess.run([bf.fixture.TORVACTL, "verify", self.central], capture_output=True, text=True,
                                timeout=60)
        self.assertEqual([line.split(":")[0] for line in result.stdout.splitlines()],
                         ["%s station bay-1 chain %d from line %d" % (self.central, n, first)
                          for n, first in ((1, 1), (2, 4))])


class SharedNameTests(PlantTestCase):
    WATCHED_SECONDS = 20

    def test_two_stations_with_one_name_back_off_say_it_and_lose_nothing(self):
        broker = self.start_broker()
        url = self.url(broker)
        collector = self.start_collector(url, broker=broker)
        logs = [self.station_log("bay-7", "bay-7-%s" % side) for side in "ab"]
        for log in logs:
            log.append(3)
        started = time.monotonic()
        stations = [self.start_publishing("bay-7", url, log_name="bay-7-%s" % side) for side in "ab"]
        for station in stations:
            station.wait_said("another station may use the name bay-7 there", timeout=40)
        self.wait_central([log.path for log in logs])
        time.sleep(max(0.0, self.WATCHED_SECONDS - (time.monotonic() - started)))
        # Pushing each other off every second, as before, they would have connected some 40 times.
        connects = broker.said("as torvactl-station-bay-7 ")
        self.assertLessEqual(connects, 12, "connections in %d s" % self.WATCHED_SECONDS)
        for station in stations:
            self.stop_station(station)
            self.assertEqual(station.err().count("another station may use the name"), 1, station.err())
            self.assertNotIn("cannot reach the broker", station.err())
        self.assertEqual(collector.signal(signal.SIGTERM), DONE, collector.err())
        self.assert_plant_record([log.path for log in logs], {"bay-7": [3, 3]}, [collector])


def plant_status(port):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        connection.request("GET", "/status.json")
        return json.loads(connection.getresponse().read())
    finally:
        connection.close()


class CertificateTests(PlantTestCase):
    def test_the_documented_configuration_lets_each_station_write_only_as_itself(self):
        folder = os.path.join(self.dir, "tls")
        certificates = bf.make_certificates(folder)
        client = {name: bf.make_client_certificate(folder, name) for name in ("bay-1", "bay-2", "collector")}
        acl = os.path.join(folder, "plant.acl")
        with open(acl, "w") as f:
            f.write("\n".join(bf.docs_block("station.md", "# plant.acl")).replace("plant/hall-2", PREFIX) + "\n")
        # The documented lines, with this test's files; the listener and its files are the fixture's.
        files = {"acl_file": acl}
        config = [line for line in bf.docs_block("station.md", "# mosquitto.conf")
                  if line.split()[0] not in ("listener", "cafile", "certfile", "keyfile")]
        config = [" ".join([line.split()[0], files.get(line.split()[0], line.split()[-1])]) for line in config]
        broker = self.start_broker(tls=certificates, extra=config)
        url = self.url(broker)
        ca = ["--mqtt-ca", certificates["ca"]]
        port = bf.free_port()
        collector = self.start_collector(url, *(ca + client["collector"] + ["--listen", "127.0.0.1:%d" % port]),
                                         broker=broker)
        logs = {name: self.station_log(name) for name in ("bay-1", "bay-2")}
        stations = []
        for name, log in logs.items():
            log.append(2)
            stations.append(self.start_publishing(name, url, *(ca + client[name])))
        for log in logs.values():
            self.wait_confirmed(log.path, 2)
        # The collector reads what each station says of itself, and shows it.
        wine_rig.wait_until(lambda: [(s["station"], s["online"], [b["step"] for b in s["boxes"]])
                                     for s in plant_status(port)["stations"]] ==
                            [("bay-1", True, ["waiting"]), ("bay-2", True, ["waiting"])], 20,
                            what="both stations online with their boxes at the collector")
        self.assertEqual(broker.said("Denied SUBSCRIBE"), 0)
        # bay-2's certificate: under bay-1's name the broker drops it; under its own, naming bay-1, the
        # collector refuses it.
        lie = forged("bay-1", 3, logs["bay-1"].prev, os.path.join(self.dir, "forger.jsonl"))
        for topic in ("bay-1", "bay-2"):
            subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-i", "forger", "--cafile",
                            certificates["ca"], "--cert", client["bay-2"][1], "--key", client["bay-2"][3], "-q", "1",
                            "-t", "%s/%s/records" % (PREFIX, topic), "-m", lie], check=True, timeout=60)
        wine_rig.wait_until(lambda: len(self.refusals()) == 1, 20, what="the record naming bay-1 refused")
        self.assertEqual([(r["topic"], r["reason"]) for r in self.refusals()],
                         [("%s/bay-2/records" % PREFIX, "other_station")])
        self.assertEqual(broker.said("Denied PUBLISH from forger"), 1)
        # A station whose name is not its certificate's: the broker refuses its records, and it says so.
        stranger = self.station_log("bay-3")
        stranger.append()
        stations.append(self.start_publishing("bay-3", url, *(ca + client["bay-2"])))
        stations[-1].wait_said("the broker refuses what this station writes under %s/bay-3/ (MQTT reason 135: Not "
                               "authorized)" % PREFIX)
        for station in stations:
            self.stop_station(station)
        self.assertEqual(collector.signal(signal.SIGTERM), DONE, collector.err())
        self.assert_plant_record([log.path for log in logs.values()], {"bay-1": [2], "bay-2": [2]}, [collector])


class OldBroker:
    """A broker on 127.0.0.1 as far as a CONNECT: refusing MQTT 5 as a 3.1.1 broker does (a 3.1.1 CONNACK, return
    code 1, and the connection closed) when only_311; else taking each client and, after takeover_after
    seconds, saying another took its session over (an MQTT 5 DISCONNECT, reason 0x8E). levels holds each
    CONNECT's protocol level."""

    def __init__(self, only_311=False, takeover_after=None):
        self.only_311, self.takeover_after = only_311, takeover_after
        self.levels = []
        self.server = socket.create_server(("127.0.0.1", 0))
        self.port = self.server.getsockname()[1]
        self.stopped = False
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while not self.stopped:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self.serve_client, args=(client,), daemon=True).start()

    def serve_client(self, client):
        with client:
            header = client.recv(2)
            if len(header) < 2 or header[0] != 0x10:
                return
            body = client.recv(64)
            level = body[6] if len(body) > 6 else 0
            self.levels.append(level)
            if self.only_311 and level == 5:
                client.sendall(bytes([0x20, 2, 0, 1]))
                return
            client.sendall(bytes([0x20, 3, 0, 0, 0]) if level == 5 else bytes([0x20, 2, 0, 0]))
            if self.takeover_after is not None and level == 5:
                time.sleep(self.takeover_after)
                client.sendall(bytes([0xE0, 1, 0x8E]))
                return
            client.settimeout(0.5)
            while not self.stopped:
                try:
                    if not client.recv(4096):
                        return
                except socket.timeout:
                    continue
                except OSError:
                    return

    def stop(self):
        self.stopped = True
        self.server.close()


class OldBrokerTests(PlantTestCase):
    def start_old_broker(self, **options):
        broker = OldBroker(**options)
        self.addCleanup(broker.stop)
        return broker

    def test_a_broker_that_speaks_only_mqtt_3_is_spoken_to_in_3(self):
        broker = self.start_old_broker(only_311=True)
        station = self.start_publishing("bay-1", "mqtt://127.0.0.1:%d/%s" % (broker.port, PREFIX))
        wine_rig.wait_until(lambda: broker.levels[:2] == [5, 4], 20, what="an MQTT 5 CONNECT, then a 3.1.1 one")
        time.sleep(1)
        self.assertEqual(broker.levels, [5, 4])
        self.stop_station(station)
        self.assertNotIn("cannot reach the broker", station.err())

    def test_a_session_taken_over_is_said_once_and_tried_again_ever_later(self):
        broker = self.start_old_broker(takeover_after=0.2)
        station = self.start_publishing("bay-1", "mqtt://127.0.0.1:%d/%s" % (broker.port, PREFIX))
        station.wait_said("another station uses the name bay-1 on the broker 127.0.0.1:%d" % broker.port)
        # Pushed off 0.2 s after each connect: tried again after 1, 2, 4 s, ... never each second.
        time.sleep(7)
        self.stop_station(station)
        self.assertLessEqual(len(broker.levels), 4, broker.levels)
        self.assertEqual(station.err().count("another station uses the name"), 1, station.err())
        self.assertNotIn("cannot reach the broker", station.err())


if __name__ == "__main__":
    bf.main()
