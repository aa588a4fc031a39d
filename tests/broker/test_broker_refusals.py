#!/usr/bin/env python3
"""The broker's refusals: TLS with a CA made by openssl and a password from the environment, each refusal (another
CA, the system's, a host the certificate does not name, a wrong password) said with its reason; a bad URL or CA
refused before the port is opened; a broker not there at the start said once while the units go on; a host named
with both address families reached on the one its broker listens on.

    test_broker_refusals.py --torvactl PATH --sim PATH [unittest arguments]
"""

import json
import os
import signal
import subprocess

import broker_fixture as bf
from broker_fixture import wine_rig
from test_broker import PREFIX, BrokerTestCase
from torvactl_fixture import DONE, USAGE, audit_records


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
        station = self.start_station("bay-1", [sim], url, "--mqtt-user", "line-7", "--mqtt-ca", certificates["ca"],
                                     env=secret)
        operator = self.start_operator("bay-1", [sim], "A")
        self.wait_records("bay-1", 2)
        operator.stop()
        self.stop_station(station)
        self.wait_collected(["bay-1"])
        self.assertEqual(collector.signal(signal.SIGTERM), DONE, collector.err())
        self.assert_collected_once_in_order(["bay-1"])
        self.assertNotIn("s3cret", station.err() + collector.err())
        self.assertNotIn("unencrypted", station.err() + collector.err())

        # Each refusal is said with its reason, and the collector waits for a broker it may trust.
        refusals = [
            ("another CA", url, ["--mqtt-ca", certificates["other_ca"]], secret, "certificate verify failed"),
            ("the system's CAs", url, [], secret, "certificate verify failed"),
            ("a host the certificate does not name", "mqtts://localhost:%d/%s" % (broker.port, PREFIX),
             ["--mqtt-ca", certificates["ca"]], secret, "certificate verify failed"),
            ("a wrong password", url, ["--mqtt-ca", certificates["ca"]], {"TORVA_MQTT_PASSWORD": "guess"},
             "Not authorized"),
        ]
        for what, target, options, env, reason in refusals:
            with self.subTest(what):
                run = self.start_collector(target, "--mqtt-user", "line-7", *options, env=env, client="c-%d" % self.runs)
                run.wait_said("cannot reach the broker")
                self.assertIn(reason, run.err())
                self.assertEqual(run.signal(signal.SIGTERM), DONE, run.err())
        # The station says the same and goes on.
        station = self.start_station("bay-1", [sim], url, "--mqtt-user", "line-7", "--mqtt-ca",
                                     certificates["other_ca"], env=secret)
        station.wait_said("cannot reach the broker 127.0.0.1:%d" % broker.port)
        self.assertIn("certificate verify failed", station.err())
        self.assertIsNone(station.popen.poll())
        self.stop_station(station)


class BrokerRefusalTests(BrokerTestCase):
    def test_a_bad_broker_or_ca_is_refused_before_the_port_is_opened(self):
        sim = self.start_sim(silent=True)
        missing = os.path.join(self.dir, "no-such-ca.pem")
        for station, url, extra, said in [
                ("bay-1", "mqtt://127.0.0.1/plant/+", [], "holds a wildcard"),
                ("bay-1", "mqtt://127.0.0.1/pl#nt", [], "holds a wildcard"),
                ("bay-1", "tcp://127.0.0.1/plant", [], "does not start with mqtt://"),
                ("bay-1", "mqtt://127.0.0.1:99999/plant", [], "port is not a number"),
                ("bay-1", "mqtts://127.0.0.1/plant", ["--mqtt-ca", missing], "cannot read the CA file"),
                ("bay-1", "mqtts://127.0.0.1/plant", ["--mqtt-cert", missing, "--mqtt-key", missing],
                 "cannot read the client certificate"),
                ("bay 1", "mqtt://127.0.0.1/plant", [], "the station's name must be 1 to 64 letters")]:
            run = self.start_station(station, [sim], url, *extra)
            self.assertEqual(run.popen.wait(timeout=30), USAGE, run.err())
            self.assertIn(said, run.err())
        self.assertEqual(json.loads(sim.control("state"))["port"], "closed")
        self.assertEqual(sim.commands(), [])
        self.assertFalse(os.path.exists(self.log_of("bay-1")))

    def test_a_password_over_plain_mqtt_is_said_once(self):
        port = bf.free_port()
        collector = self.start_collector("mqtt://127.0.0.1:%d/%s" % (port, PREFIX), "--mqtt-user", "line-7",
                                         env={"TORVA_MQTT_PASSWORD": "s3cret"})
        collector.wait_said("cannot reach the broker")
        self.assertEqual(collector.signal(signal.SIGTERM), DONE, collector.err())
        self.assertEqual(collector.err().count("goes to the broker 127.0.0.1 unencrypted over mqtt://"), 1,
                         collector.err())

    def test_a_broker_not_there_at_the_start_is_said_and_the_units_go_on(self):
        sim = self.start_sim()
        port = bf.free_port()
        station = self.start_station("bay-1", [sim], "mqtt://127.0.0.1:%d/%s" % (port, PREFIX))
        station.wait_said("cannot reach the broker 127.0.0.1:%d (Connection refused)" % port)
        self.wait_records("bay-1", 1)
        self.assertEqual(audit_records(self.log_of("bay-1"))[0]["result"], "pass")
        self.stop_station(station)
        self.assertEqual(station.err().count("cannot reach the broker"), 1)


class HostFamiliesTests(BrokerTestCase):
    def test_a_host_of_both_families_is_reached_where_its_broker_listens(self):
        """As "localhost" is ::1 and 127.0.0.1 on a Debian machine, with the broker on 127.0.0.1 only: the
        collector's own hosts file, in a mount namespace of its own, names the host ::1 first."""
        hosts = os.path.join(self.dir, "hosts")
        with open(hosts, "w") as f:
            f.write("::1 broker.test\n127.0.0.1 broker.test\n")
        isolated = ["unshare", "-m"] if os.geteuid() == 0 else ["unshare", "-rm"]
        wrapper = isolated + ["sh", "-c", 'mount --bind "$0" /etc/hosts && exec "$@"', hosts]
        lookup = subprocess.run(wrapper + ["getent", "ahosts", "broker.test"], capture_output=True, text=True,
                                timeout=30)
        if lookup.returncode != 0:
            self.skipTest("no mount namespace for a hosts file of its own: %s" % lookup.stderr.strip())
        self.assertEqual(lookup.stdout.split()[0], "::1", lookup.stdout)

        broker = self.start_broker()
        url = "mqtt://broker.test:%d/%s" % (broker.port, PREFIX)
        collector = self.start_collector(url, broker=broker, wrapper=wrapper)
        self.assertEqual(collector.signal(signal.SIGTERM), DONE, collector.err())
        self.assertNotIn("cannot reach the broker", collector.err())


if __name__ == "__main__":
    bf.main()
