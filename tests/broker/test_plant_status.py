#!/usr/bin/env python3
"""The plant watched: a real mosquitto, two stations and `torvactl collect --listen`. The collector's page,
/status.json and /metrics read over HTTP, each /metrics (the collector's and the stations') checked by promtool,
the page rendered by headless Chromium at a wall screen's and a phone's width; today's figures from the central
log, kept through a restart of the collector; a station that leaves shown offline.

    test_plant_status.py --torvactl PATH --sim PATH [--keep DIR] [unittest arguments]
"""

import calendar
import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

for folder in ("report", "monitoring"):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", folder))
import broker_fixture as bf  # noqa: E402
import monitoring_check as mc  # noqa: E402
from plant_fixture import PREFIX, PlantTestCase, wine_rig  # noqa: E402
from test_report import colour_counts, screenshot, take_keep_option  # noqa: E402
from torvactl_fixture import DONE, FAILED, MISMATCH, USAGE, audit_records, free_port, log_head  # noqa: E402

KEEP = None
HOST = "127.0.0.1"
RESULTS = ("pass", "fail", "error", "interrupted")
REASONS = ("not_a_record", "other_station", "other_chain", "fork", "gap")
DAY = 86400


def metric_samples(text):
    """{'name{labels}': value} of every sample line."""
    samples = {}
    for line in text.splitlines():
        if line and not line.startswith("#"):
            name, value = line.rsplit(" ", 1)
            samples[name] = float(value)
    return samples


def get(port, path):
    connection = http.client.HTTPConnection(HOST, port, timeout=10)
    try:
        connection.request("GET", path)
        response = connection.getresponse()
        return response.status, dict(response.getheaders()), response.read()
    finally:
        connection.close()


def away_from_midnight():
    """Today's figures are of the UTC day: a case never runs across its turn."""
    left = DAY - time.time() % DAY
    if left < 180:
        time.sleep(left + 1)


class PlantStatusTestCase(PlantTestCase):
    """Two stations: bay-1 programs units on two simulated boxes (one passes, one fails) and serves its own
    status; bay-2, on a silent box, publishes a log the test writes, yesterday's records in it."""

    def setUp(self):
        super().setUp()
        away_from_midnight()
        self.broker = self.start_broker()
        self.plant_url = self.url(self.broker)
        self.port = free_port(HOST)
        self.collector = self.start_collect()
        sims = [self.start_sim(0), self.start_sim(1)]
        sims[1].control("set id TV-4411")
        sims[1].control("ignore speed-n")
        self.station_port = free_port(HOST)
        listen = "%s:%d" % (HOST, self.station_port)
        self.bay1 = self.start_station("bay-1", [], self.plant_url, "--listen", listen, "--device",
                                       "left=" + sims[0].link, "--device", "right=" + sims[1].link)
        self.bay2_log = self.station_log("bay-2")
        now = time.time()
        # Yesterday's units, then today's: a unit that fails, then passes; one that passes; an error and an
        # interrupted unit.
        self.bay2_log.append(2, "pass", when=now - DAY)
        self.bay2_log.append(1, "fail", idnum="TV-RETRY", when=now - DAY)
        for result, idnum in (("fail", "TV-B1"), ("pass", "TV-B1"), ("pass", "TV-B2"), ("error", "TV-B3"),
                              ("interrupted", "TV-B4")):
            self.bay2_log.append(1, result, idnum=idnum)
        self.bay2 = self.start_publishing("bay-2", self.plant_url, box="front")
        self.wait_records_of("bay-1", 2)
        # Something that is no record, on bay-2's records topic.
        subprocess.run(["mosquitto_pub", "-h", HOST, "-p", str(self.broker.port), "-q", "1", "-t",
                        "%s/bay-2/records" % PREFIX, "-m", "no record"], check=True, timeout=60)
        self.wait_central([self.log_of("bay-1"), self.bay2_log.path])
        wine_rig.wait_until(lambda: len(self.refusals()) == 1, 20, what="the refusal")
        for station in ("bay-1", "bay-2"):
            self.wait_confirmed(self.log_of(station), len(bf.chained_lines(self.log_of(station))[1]))

    def start_collect(self):
        listen = "%s:%d" % (HOST, self.port)
        collector = self.start_collector(self.plant_url, "--listen", listen, broker=self.broker)
        wine_rig.wait_until(lambda: self.answers(self.port) or collector.popen.poll() is not None, 20,
                            what="the collector's status server")
        self.assertIsNone(collector.popen.poll(), collector.err())
        return collector

    def answers(self, port):
        try:
            return get(port, "/status.json")[0] == 200
        except OSError:
            return False

    def wait_records_of(self, station, count):
        wine_rig.wait_until(lambda: len(bf.chained_lines(self.log_of(station))[1]) >= count, 90,
                            what="%d records of %s" % (count, station))

    def plant(self):
        status, headers, body = get(self.port, "/status.json")
        self.assertEqual((status, headers["Content-Type"]), (200, "application/json"))
        plant = json.loads(body)
        return {station["station"]: station for station in plant["stations"]}

    def metrics(self, port):
        status, headers, body = get(port, "/metrics")
        self.assertEqual((status, headers["Content-Type"]), (200, "text/plain; version=0.0.4; charset=utf-8"))
        text = body.decode()
        result = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return text, metric_samples(text)

    def wait_online(self, station, online):
        wine_rig.wait_until(lambda: self.plant().get(station, {}).get("online") == online, 30,
                            what="%s online %s at the collector" % (station, online))

    # What bay-2's log holds: today's records and units, and all its units by their first record.
    BAY2_TODAY = {"passed": 2, "failed": 1, "errors": 1, "interrupted": 1, "units": 4, "first_pass_yield": 0.25}
    BAY2_UNITS = {"passed": 3, "failed": 2, "errors": 1, "interrupted": 1}

    def assert_todays_figures(self, plant):
        self.assertEqual(plant["bay-2"]["today"], self.BAY2_TODAY)
        self.assertEqual(plant["bay-2"]["units"], self.BAY2_UNITS)
        self.assertEqual(plant["bay-2"]["records"], 8)
        self.assertEqual(plant["bay-2"]["refused"], dict({r: 0 for r in REASONS}, not_a_record=1))
        today = plant["bay-1"]["today"]
        self.assertEqual((today["passed"], today["failed"], today["errors"]),
                         tuple(sum(1 for r in audit_records(self.log_of("bay-1")) if r["result"] == result)
                               for result in ("pass", "fail", "error")))


class PlantResourcesTests(PlantStatusTestCase):
    def test_the_plant_page_json_and_metrics_show_both_stations(self):
        first_scrape = self.scrape()
        self.wait_online("bay-2", True)
        wine_rig.wait_until(lambda: len(self.plant()["bay-1"]["boxes"]) == 2, 30, what="bay-1's two boxes")
        plant = self.plant()
        self.assertEqual(sorted(plant), ["bay-1", "bay-2"])
        self.assert_todays_figures(plant)
        for station in ("bay-1", "bay-2"):
            log = self.log_of(station)
            self.assertEqual(plant[station]["online"], True)
            self.assertEqual(plant[station]["confirmed"],
                             {"seq": len(bf.chained_lines(log)[1]), "head": log_head(log)}, station)
            self.assertEqual(plant[station]["last_record"], audit_records(log)[-1]["time"])
        wine_rig.wait_until(lambda: "remove the unit: failed" in [b["step_text"] for b in
                                                                 self.plant()["bay-1"]["boxes"]],
                            30, what="bay-1's failed unit on its box")
        self.assertEqual([(b["box"], b["step"]) for b in self.plant()["bay-2"]["boxes"]], [("front", "waiting")])
        self.assertEqual([b["box"] for b in self.plant()["bay-1"]["boxes"]], ["left", "right"])

        text, samples = self.metrics(self.port)
        for station, units in (("bay-1", None), ("bay-2", self.BAY2_UNITS)):
            label = 'station="%s"' % station
            if units:
                for result, key in zip(RESULTS, ("passed", "failed", "errors", "interrupted")):
                    self.assertEqual(samples['torva_collect_units_total{%s,result="%s"}' % (label, result)],
                                     units[key], result)
            self.assertEqual(samples["torva_collect_records_total{%s}" % label], plant[station]["records"])
            self.assertEqual(samples["torva_station_online{%s}" % label], 1)
            last = audit_records(self.log_of(station))[-1]["time"]
            self.assertEqual(samples["torva_collect_last_record_timestamp_seconds{%s}" % label],
                             calendar.timegm(time.strptime(last, "%Y-%m-%dT%H:%M:%SZ")))
            for reason in REASONS:
                self.assertEqual(samples['torva_collect_refused_total{%s,reason="%s"}' % (label, reason)],
                                 int(station == "bay-2" and reason == "not_a_record"), (station, reason))
        # The station's own metrics, with what its publisher knows: everything collected.
        _, own = self.metrics(self.station_port)
        self.assertEqual(own['torva_broker_up{station="bay-1"}'], 1)
        self.assertEqual(own['torva_publish_backlog_records{station="bay-1"}'], 0)
        self.assertEqual(own['torva_central_mismatch{station="bay-1"}'], 0)

        status, headers, page = get(self.port, "/")
        self.assertEqual((status, headers["Content-Type"]), (200, "text/html; charset=utf-8"))
        page = page.decode()
        self.assertEqual(len(re.findall(r'<td data-label="station">bay-[12]</td>', page)), 2)
        self.assertIn('<span class="box failed"', page)
        self.assertIn('<td class="n" data-label="first pass">25.0 %</td>', page)
        self.assertIn('<span class="alert">1</span>', page)
        for width, height in ((1200, 700), (390, 1400)):
            size, inked, green, red = self.screenshot(width, height)
            self.assertEqual(size, (width, height))
            self.assertGreater(inked, 0.03, "the page looks blank at %d px" % width)
            self.assertGreater(green, 300, "no pass in its colour at %d px" % width)
            self.assertGreater(red, 300, "no fail in its colour at %d px" % width)
        self.assert_monitoring_finds_its_series([first_scrape, self.scrape()])

    def scrape(self):
        return {"collect": self.metrics(self.port)[0], "station": self.metrics(self.station_port)[0]}

    def assert_monitoring_finds_its_series(self, scrapes):
        """Every expression of the dashboard finds what a station and a collector serve, scraped a minute apart
        as promtool has it, and every metric the alerts name is one of theirs."""
        served = set()
        for scrape in scrapes:
            for text in scrape.values():
                served |= {line.split()[2] for line in text.splitlines() if line.startswith("# TYPE ")}
        self.assertEqual(sorted(mc.alert_metric_names() - served), [])
        expressions = list(mc.dashboard_expressions(mc.load_dashboard()))
        self.assertEqual(sorted(mc.metric_names(expressions) - served - {"torva_unit_duration_seconds_bucket"}), [])
        code, said = mc.evaluate(expressions, mc.series_of_scrapes(scrapes), "1m", self.dir)
        self.assertEqual(code, 0, said)

    def screenshot(self, width, height):
        shot = screenshot("http://%s:%d/" % (HOST, self.port), os.path.join(self.dir, "plant-%d.png" % width),
                          width, height)
        if KEEP:
            shutil.copy(shot, KEEP)
        width_got, height_got, inked, green, red = colour_counts(shot)
        return (width_got, height_got), inked, green, red


class PlantRestartTests(PlantStatusTestCase):
    def test_a_restart_keeps_todays_figures_and_a_station_that_leaves_shows_offline(self):
        before = self.plant()
        self.assertEqual(self.collector.signal(signal.SIGTERM), DONE, self.collector.err())
        self.collector = self.start_collect()
        after = self.plant()
        self.assert_todays_figures(after)
        for station in ("bay-1", "bay-2"):
            for key in ("records", "units", "today", "refused", "confirmed", "last_record"):
                self.assertEqual(after[station][key], before[station][key], (station, key))
        self.wait_online("bay-1", True)
        self.assertEqual(self.bay1.signal(signal.SIGINT), MISMATCH, self.bay1.err())
        self.wait_online("bay-1", False)
        _, samples = self.metrics(self.port)
        self.assertEqual(samples['torva_station_online{station="bay-1"}'], 0)
        self.assertEqual(samples['torva_station_online{station="bay-2"}'], 1)
        self.assertIn('style="background:#c62828">offline</span>', get(self.port, "/")[2].decode())
        # Its boxes as it left them: done.
        self.assertEqual({b["step"] for b in self.plant()["bay-1"]["boxes"]}, {"done"})
        self.assertEqual(self.collector.signal(signal.SIGTERM), DONE, self.collector.err())
        self.assertIn("torvactl: status: http://%s:%d/" % (HOST, self.port), self.collector.err())


class StationPublishFiguresTests(PlantTestCase):
    def test_a_stations_backlog_and_central_mismatch_follow_the_collectors_word(self):
        broker = self.start_broker()
        # The collector's session, kept while it is away, takes what the station sends meanwhile.
        collector = self.start_collector(self.url(broker), broker=broker)
        self.assertEqual(collector.signal(signal.SIGTERM), DONE, collector.err())
        log = self.station_log("bay-3")
        log.append(3)
        port = free_port(HOST)
        station = self.start_publishing("bay-3", self.url(broker), "--listen", "%s:%d" % (HOST, port))

        def figures():
            try:
                samples = metric_samples(get(port, "/metrics")[2].decode())
            except OSError:
                return None
            return tuple(samples.get('%s{station="bay-3"}' % name) for name in
                         ("torva_broker_up", "torva_publish_backlog_records", "torva_central_mismatch"))
        # No collector yet: every record waits for it.
        wine_rig.wait_until(lambda: figures() == (1, 3, 0), 30, what="broker up, 3 records waiting")
        # A word that names a record this log does not have there.
        subprocess.run(["mosquitto_pub", "-h", HOST, "-p", str(broker.port), "-q", "1", "-r", "-t",
                        "%s/bay-3/collected" % PREFIX, "-m", json.dumps({"seq": 2, "head": "0" * 64})],
                       check=True, timeout=60)
        wine_rig.wait_until(lambda: figures() == (1, 3, 1), 30, what="the central mismatch")
        self.assertIn('<span class="alert">central mismatch</span>', get(port, "/")[2].decode())
        publish = json.loads(get(port, "/status.json")[2])["publish"]
        self.assertEqual((publish["confirmed_seq"], publish["backlog"], publish["central_mismatch"]), (None, 3, True))
        # The collector's own word: everything held, nothing amiss.
        collector = self.start_collector(self.url(broker))
        wine_rig.wait_until(lambda: figures() == (1, 0, 0), 30, what="nothing waiting and no mismatch")
        publish = json.loads(get(port, "/status.json")[2])["publish"]
        self.assertEqual((publish["confirmed_seq"], publish["confirmed_head"]), (3, log_head(log.path)))
        self.stop_station(station)
        self.assertEqual(collector.signal(signal.SIGTERM), DONE, collector.err())


class CollectListenRefusalTests(PlantTestCase):
    """No broker is needed: the address is had before the log opens, and the page serves while the broker is
    tried again."""

    def collect(self, listen):
        return subprocess.run([bf.fixture.TORVACTL, "collect", "mqtt://127.0.0.1:1/plant", "--log", self.central,
                               "--listen", listen], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=60)

    def test_a_bad_value_is_exit_2_and_an_address_that_cannot_be_had_exit_3_before_the_log_opens(self):
        port = free_port(HOST)
        with socket.socket() as taken:
            taken.bind((HOST, port))
            taken.listen(1)
            cases = [
                ("65536", USAGE, "--listen must be [HOST:]PORT"),
                ("[::1]", USAGE, "--listen must be [HOST:]PORT"),
                ("%s:%d" % (HOST, port), FAILED,
                 "cannot serve the status on 127.0.0.1 port %d (Address already in use)" % port),
                ("192.0.2.1:%d" % port, FAILED, "(Cannot assign requested address)"),
            ]
            for listen, code, said in cases:
                with self.subTest(listen=listen):
                    result = self.collect(listen)
                    self.assertEqual(result.returncode, code, result.stderr)
                    self.assertIn(said, result.stderr)
                    self.assertFalse(os.path.exists(self.central), "the log was opened")

    def test_from_the_config_file_an_address_others_can_reach_is_said_once(self):
        port = free_port(HOST)
        config = os.path.join(self.dir, "collect.toml")
        with open(config, "w") as f:
            f.write('broker = "mqtt://127.0.0.1:1/plant"\nlog = "%s"\nlisten = "0.0.0.0:%d"\n' % (self.central, port))
        collector = self.process("collect", ["collect", "--config", config])
        wine_rig.wait_until(lambda: self.answers(port), 20, what="the collector's status on every address")
        self.assertEqual(json.loads(get(port, "/status.json")[2])["stations"], [])
        self.assertEqual(get(port, "/nope")[:1], (404,))
        self.assertEqual(collector.signal(signal.SIGTERM), DONE, collector.err())
        self.assertEqual(collector.err().count("the status on 0.0.0.0 port %d is open to anyone" % port), 1,
                         collector.err())

    def answers(self, port):
        try:
            return get(port, "/status.json")[0] == 200
        except OSError:
            return False


def main():
    global KEEP
    KEEP = take_keep_option()
    bf.main()


if __name__ == "__main__":
    main()
