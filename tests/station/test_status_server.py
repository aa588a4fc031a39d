#!/usr/bin/env python3
"""The station's status over HTTP (--listen): the page, /status.json and /metrics read while units pass and
fail on simulators, /metrics checked by promtool, the page rendered by headless Chromium at a desktop's and a
phone's width, and the refusals before any box opens. Clients that misbehave are test_status_clients.py's.

    test_status_server.py --torvactl PATH --sim PATH [--keep DIR] [unittest arguments]
"""

import hashlib
import html
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "report"))
from status_fixture import HOST, StatusTestCase, fixture, wine_rig  # noqa: E402
from torvactl_fixture import DONE, FAILED, MISMATCH, USAGE  # noqa: E402
from test_report import colour_counts, screenshot, take_keep_option  # noqa: E402

KEEP = None
STATUS_KEYS = {"station", "order", "lot", "operator", "recipe", "head", "started", "boxes", "totals", "order_totals",
               "publish"}
BOX_KEYS = {"box", "device", "step", "step_text", "unit", "secs", "up", "last_unit", "last_result"}
RESULTS = ("pass", "fail", "error", "interrupted")
FIELDS = ("speed_nc", "speed_n", "speed_p", "direction", "reversing")
# What the records name of the run, with a quote and markup to be escaped; no operator, so null.
STATION, ORDER, LOT = 'line "3"', "WO-2291", "L<7>&"
STATION_LABEL = 'station="line \\"3\\""'


def metric_samples(text):
    """{'name{labels}': value} of every sample line."""
    samples = {}
    for line in text.splitlines():
        if line and not line.startswith("#"):
            name, value = line.rsplit(" ", 1)
            samples[name] = float(value)
    return samples


def promtool(text):
    result = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True, text=True,
                            timeout=60)
    return result.returncode, result.stdout + result.stderr


def box_label(sim, result=None):
    labels = '%s,box="%s"' % (STATION_LABEL, sim.link)
    return labels + (',result="%s"' % result if result else "")


def page_seqs(page):
    """The seq of each record the page lists, as listed."""
    return [int(seq) for seq in re.findall(r'data-label="seq">(\d+)<', page)]


class StatusResourcesTests(StatusTestCase):
    run_args = ("--station", STATION, "--order", ORDER, "--lot", LOT)

    def metrics(self):
        status, headers, body = self.get("/metrics")
        self.assertEqual((status, headers["Content-Type"]), (200, "text/plain; version=0.0.4; charset=utf-8"))
        text = body.decode()
        code, said = promtool(text)
        self.assertEqual(code, 0, said)
        return text, metric_samples(text)

    def test_each_resource_follows_units_that_pass_and_fail(self):
        for sim in self.sims:
            sim.control("unplug 600")
        station = self.start_station()
        first = self.status()
        self.assertEqual(set(first), STATUS_KEYS)
        with open(self.golden, "rb") as f:
            recipe = hashlib.sha256(f.read()).hexdigest()
        run = {"station": STATION, "order": ORDER, "lot": LOT, "operator": None, "recipe": recipe}
        # A new log has no head yet.
        self.assertEqual({key: first[key] for key in list(run) + ["head"]}, dict(run, head=None))
        self.assertRegex(first["started"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual([b["device"] for b in first["boxes"]], [sim.link for sim in self.sims])
        for box in first["boxes"]:
            self.assertEqual(set(box), BOX_KEYS)
            self.assertEqual((box["unit"], box["last_unit"], box["last_result"]), (None, None, None))
            self.assertIn(box["step"], ("waiting", "reading"))
        self.assertEqual(first["totals"], {"passed": 0, "failed": 0, "errors": 0, "interrupted": 0})
        self.assertEqual(first["order_totals"], first["totals"], "a new log holds no record of the order")
        self.assertIsNone(first["publish"], "the station publishes nothing")
        _, samples = self.metrics()
        for sim in self.sims:
            for result in RESULTS:
                self.assertEqual(samples["torva_units_total{%s}" % box_label(sim, result)], 0)
        for field in FIELDS:
            self.assertEqual(samples['torva_field_failures_total{%s,field="%s"}' % (STATION_LABEL, field)], 0)
        self.assertEqual(samples["torva_log_records_total{%s}" % STATION_LABEL], 0)
        self.assertEqual(samples["torva_last_record_timestamp_seconds{%s}" % STATION_LABEL], 0)
        self.assertEqual(samples['torva_build_info{%s,version="1.0.0"}' % STATION_LABEL], 1)
        self.assertFalse([name for name in samples if "torva_broker_up" in name or "backlog" in name])

        # Box A's unit passes; box B's holds its C-N, so it fails.
        self.sims[1].control("ignore speed-n")
        for sim in self.sims:
            sim.control("unplug 0.1")
        self.wait_records(2)
        now = time.time()
        status = self.status()
        self.assertEqual(status["totals"], {"passed": 1, "failed": 1, "errors": 0, "interrupted": 0}, self.records())
        self.assertEqual(status["order_totals"], status["totals"])
        self.assertEqual([(b["last_unit"], b["last_result"]) for b in status["boxes"]],
                         [("TV-A1", "pass"), ("TV-B1", "fail")])
        head = fixture.log_head(self.audit)
        self.assertEqual({key: status[key] for key in list(run) + ["head"]}, dict(run, head=head))
        for box in status["boxes"]:
            self.assertEqual((box["step"], box["up"]), ("remove the unit", True))
            self.assertGreaterEqual(box["secs"], 0)
        self.assertEqual([box["step_text"] for box in status["boxes"]],
                         ["remove the unit", "remove the unit: failed"])
        text, samples = self.metrics()
        self.assertEqual(samples["torva_units_total{%s}" % box_label(self.sims[0], "pass")], 1)
        self.assertEqual(samples["torva_units_total{%s}" % box_label(self.sims[1], "fail")], 1)
        self.assertEqual(samples["torva_units_total{%s}" % box_label(self.sims[1], "pass")], 0)
        self.assertEqual(samples['torva_field_failures_total{%s,field="speed_n"}' % STATION_LABEL], 1)
        self.assertEqual(samples['torva_field_failures_total{%s,field="speed_nc"}' % STATION_LABEL], 0)
        self.assertEqual(samples["torva_log_records_total{%s}" % STATION_LABEL], 2)
        for result, count in zip(RESULTS, (1, 1, 0, 0)):
            self.assertEqual(samples['torva_order_records{%s,order="%s",result="%s"}' % (STATION_LABEL, ORDER, result)],
                             count)
        self.assertLess(abs(samples["torva_last_record_timestamp_seconds{%s}" % STATION_LABEL] - now), 30)
        for sim, record in zip(self.sims, sorted(self.records(), key=lambda r: r["device"])):
            self.assertEqual(samples["torva_unit_duration_seconds_count{%s}" % box_label(sim)], 1)
            self.assertEqual(samples['torva_unit_duration_seconds_bucket{%s,le="+Inf"}' % box_label(sim)], 1)
            self.assertAlmostEqual(samples["torva_unit_duration_seconds_sum{%s}" % box_label(sim)], record["secs"],
                                   delta=0.1)
            self.assertEqual(samples["torva_box_up{%s}" % box_label(sim)], 1)
            self.assertEqual(samples['torva_box_step{%s,step="remove the unit"}' % box_label(sim)], 1)
            self.assertEqual(samples['torva_box_step{%s,step="waiting"}' % box_label(sim)], 0)
            self.assertGreaterEqual(samples["torva_box_step_seconds{%s}" % box_label(sim)], 0)

        status_code, headers, page = self.get("/")
        self.assertEqual((status_code, headers["Content-Type"]), (200, "text/html; charset=utf-8"))
        page = page.decode()
        self.assertIn('<meta http-equiv="refresh" content="2">', page)
        for text in [sim.link for sim in self.sims] + ["TV-A1", "TV-B1", "C-N", "remove the unit",
                                                         '<span class="alert">remove the unit: failed</span>',
                                                         "<h2>Order %s in the log</h2>" % ORDER]:
            self.assertIn(text, page)
        self.assertEqual(len(re.findall(r"<tr style=", page)), 4, "two boxes and two records")
        for label, value in (("order", ORDER), ("lot", LOT), ("operator", "-")):
            self.assertIn("<dt>%s</dt><dd>%s</dd>" % (label, html.escape(value)), page)
        self.assertIn(html.escape(STATION), page)
        for label, hash_hex in (("recipe", recipe), ("log head", head)):
            self.assertIn('<dt>%s</dt><dd><code title="%s">%s</code>' % (label, hash_hex, hash_hex[:12]), page)
        self.assertEqual(page_seqs(page), sorted((r["seq"] for r in self.records()), reverse=True))

        # A box whose simulator stops is gone and down; the other goes on.
        self.sims[1].stop()
        wine_rig.wait_until(lambda: self.status()["boxes"][1]["step"] == "box gone", 30, what="box B gone")
        _, samples = self.metrics()
        self.assertEqual(samples["torva_box_up{%s}" % box_label(self.sims[1])], 0)
        self.assertEqual(samples["torva_box_up{%s}" % box_label(self.sims[0])], 1)
        code, out, err = self.stop(station)
        self.assertEqual(code, MISMATCH, err)
        # What it served and where, said at the start.
        self.assertEqual(fixture.served_lines(err)[0],
                         ["torvactl: audit log: %s (0 records, 0 of order %s)" % (self.audit, ORDER)] +
                         ["torvactl: box: %s" % sim.link for sim in self.sims] +
                         ["torvactl: status: http://%s:%d/ (the page, /status.json and /metrics)" % (HOST, self.port),
                          "torvactl: broker: none (no --publish)"])

    def test_other_paths_are_404_and_other_methods_405_and_nothing_changes(self):
        station = self.start_station()
        self.wait_records(2)
        before = self.get("/status.json")[2]
        for path in ("/nope", "/metrics/", "/status.json/../metrics", "/%2e%2e/metrics", "/metrics%00", "//",
                     "/index.html", "/" + "x" * 4000):
            self.assertEqual(self.get(path)[0], 404, path)
        # Those HTTP's library parses and those it does not.
        for method in ("POST", "PUT", "DELETE", "PATCH", "OPTIONS", "PROPFIND", "BREW"):
            for path in ("/", "/metrics", "/nope"):
                status, headers, _ = self.get(path, method)
                self.assertEqual((status, headers.get("Allow")), (405, "GET, HEAD"), (method, path))
        for path in ("/", "/status.json", "/metrics"):
            full, head = self.get(path), self.get(path, "HEAD")
            self.assertEqual(head[0], 200, path)
            self.assertEqual(head[2], b"", path)
            self.assertEqual(head[1]["Content-Type"], full[1]["Content-Type"])
        # What the boxes did is as it was.
        after = json.loads(self.get("/status.json")[2])
        before = json.loads(before)
        for status in (before, after):
            for box in status["boxes"]:
                del box["secs"], box["step"], box["step_text"]
        self.assertEqual(after, before)
        self.assertEqual(len(self.records()), 2)
        self.assertEqual(self.stop(station)[0], DONE)


class StatusFiguresTests(StatusTestCase):
    """Each box's thread is held right after it recorded its unit: what a request sees then is what it sees
    between a record's append and whatever the box does after it."""
    boxes = 3
    run_args = ("--station", STATION, "--order", ORDER)

    def test_a_record_the_log_holds_is_in_every_figure_the_next_request_sees_each_under_its_result(self):
        hold = os.path.join(self.dir, "hold")
        os.mkdir(hold)
        for i in range(self.boxes):
            open(os.path.join(hold, "recorded-%d" % i), "w").close()
        # Box A's unit passes, box B's keeps its C-N and fails, box C's C-N is no number: an error.
        self.sims[1].control("ignore speed-n")
        self.sims[2].control("reply-always *spn? 12a4")
        station = self.start_station(env={"TORVA_TEST_HOLD": hold})
        self.wait_records(3)
        by_box = {r["device"]: r["result"] for r in self.records()}
        expected = [(sim, by_box[sim.link]) for sim in self.sims]
        self.assertEqual([result for _, result in expected], ["pass", "fail", "error"], self.records())
        status = self.status()
        self.assertEqual(status["totals"], {"passed": 1, "failed": 1, "errors": 1, "interrupted": 0})
        self.assertEqual(status["order_totals"], status["totals"])
        self.assertEqual([box["last_result"] for box in status["boxes"]], ["pass", "fail", "error"])
        self.assertEqual(status["head"], fixture.log_head(self.audit))
        _, _, metrics = self.get("/metrics")
        samples = metric_samples(metrics.decode())
        for sim, result in expected:
            for each in RESULTS:
                self.assertEqual(samples["torva_units_total{%s}" % box_label(sim, each)], int(each == result),
                                 (sim.link, each))
            self.assertEqual(samples["torva_unit_duration_seconds_count{%s}" % box_label(sim)], 1)
        for each, count in zip(RESULTS, (1, 1, 1, 0)):
            self.assertEqual(samples['torva_order_records{%s,order="%s",result="%s"}' % (STATION_LABEL, ORDER, each)],
                             count, each)
        self.assertEqual(samples['torva_field_failures_total{%s,field="speed_n"}' % STATION_LABEL], 1)
        self.assertEqual(samples["torva_log_records_total{%s}" % STATION_LABEL], 3)
        self.assertGreater(samples["torva_last_record_timestamp_seconds{%s}" % STATION_LABEL], 0)
        page = self.get("/")[2].decode()
        self.assertEqual(sorted(page_seqs(page)), [1, 2, 3])
        for result, count in zip(("passed", "failed", "errors"), (1, 1, 1)):
            self.assertIn("<b>%d</b><span>%s</span>" % (count, result), page)
        shutil.rmtree(hold)
        code, _, err = self.stop(station)
        self.assertEqual(code, MISMATCH, err)


class StatusLogTests(StatusTestCase):
    boxes = 1
    run_args = ("--order", "WO-2")

    def run_once(self, order):
        self.run_args = ("--order", order)
        result = subprocess.run(self.station_command() + ["--count", "1"], stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, DONE, result.stderr)

    def test_an_existing_logs_head_and_the_orders_records_from_the_start_then_each_new_records(self):
        # Earlier runs: a unit of another order, then one of this order.
        self.run_once("WO-1")
        self.sims[0].control("set id TV-A2")
        self.sims[0].control("set speed-n 1200")
        self.run_once("WO-2")
        old_head = fixture.log_head(self.audit)
        self.assertIsNotNone(old_head)
        station = self.start_station()
        status = self.status()
        # With no --station the records name the machine.
        self.assertEqual((status["station"], status["head"]), (socket.gethostname(), old_head))
        self.assertEqual(status["order_totals"], {"passed": 1, "failed": 0, "errors": 0, "interrupted": 0})
        self.assertEqual(status["totals"], {"passed": 0, "failed": 0, "errors": 0, "interrupted": 0})
        _, _, metrics = self.get("/metrics")
        self.assertIn('\ntorva_log_records_total{station="%s"} 0\n' % socket.gethostname(), metrics.decode())
        self.assertIn('\ntorva_order_records{station="%s",order="WO-2",result="pass"} 1\n' % socket.gethostname(),
                      metrics.decode())
        page = self.get("/")[2].decode()
        self.assertIn('<code title="%s">' % old_head, page)
        self.assertIn('<b>1</b><span>passed</span><span class="run">0 this run</span>', page)
        self.assertEqual(page_seqs(page), [], "the records of an earlier run are not this station's")
        # The unit still on the box passed at seq 2 and reads golden: left as it is.
        wine_rig.wait_until(lambda: self.status()["boxes"][0]["step_text"].startswith("already"), 30,
                            what="the unit found already programmed")
        self.assertEqual(self.status()["boxes"][0]["step_text"], "already programmed (seq 2): remove the unit")
        self.sims[0].control("unplug 3")
        self.sims[0].control("set id TV-A3")
        self.wait_records(3)
        status = self.status()
        self.assertEqual(status["head"], fixture.log_head(self.audit))
        self.assertNotEqual(status["head"], old_head)
        self.assertEqual(status["order_totals"], {"passed": 2, "failed": 0, "errors": 0, "interrupted": 0})
        self.assertEqual(status["totals"], {"passed": 1, "failed": 0, "errors": 0, "interrupted": 0})
        self.assertEqual(page_seqs(self.get("/")[2].decode()), [3])
        self.assertEqual(self.stop(station)[0], DONE)


class StatusRefusalTests(StatusTestCase):
    boxes = 1

    def refused(self, listen):
        result = subprocess.run(self.station_command(listen), stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, timeout=60)
        self.assertFalse(os.path.exists(self.audit), "the log was opened")
        self.assertEqual(self.sims[0].commands(), [], "the box was opened")
        return result.returncode, result.stderr

    def test_a_bad_value_is_a_usage_error(self):
        for listen in ("0", "65536", "http", ":%d" % self.port, "::1:%d" % self.port, "[::1]", "host name:80"):
            code, err = self.refused(listen)
            self.assertEqual(code, USAGE, (listen, err))
            self.assertIn("--listen must be [HOST:]PORT", err)

    def test_an_address_in_use_or_not_this_machines_is_exit_3_before_any_box_opens(self):
        with socket.socket() as taken:
            taken.bind((HOST, self.port))
            taken.listen(1)
            code, err = self.refused("%s:%d" % (HOST, self.port))
            self.assertEqual(code, FAILED, err)
            self.assertIn("cannot serve the status on 127.0.0.1 port %d (Address already in use)" % self.port, err)
            # Every address of the machine takes in the one in use.
            code, err = self.refused("0.0.0.0:%d" % self.port)
            self.assertEqual(code, FAILED, err)
        # An address of no interface here (TEST-NET-1): the bind fails and nothing is sent.
        code, err = self.refused("192.0.2.1:%d" % self.port)
        self.assertEqual(code, FAILED, err)
        self.assertIn("(Cannot assign requested address)", err)

    def test_a_second_station_on_the_same_port_is_refused(self):
        # No unit on the line, so none is in progress when the first station is stopped.
        self.sims[0].control("unplug 600")
        station = self.start_station()
        self.wait_boxes_up()
        other = os.path.join(self.dir, "other.jsonl")
        command = self.station_command()
        command[command.index(self.audit)] = other
        result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, FAILED, result.stderr)
        self.assertIn("Address already in use", result.stderr)
        self.assertFalse(os.path.exists(other))
        code, _, err = self.stop(station)
        self.assertEqual(code, DONE, err)
        self.assertNotIn("open to anyone", err)

    def test_an_address_other_than_loopback_is_said_once(self):
        self.sims[0].control("unplug 600")
        station = subprocess.Popen(self.station_command("0.0.0.0:%d" % self.port), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: station.poll() is None and (station.kill(), station.communicate()))
        wine_rig.wait_until(self.answers, 20, what="the status server on every address")
        self.wait_boxes_up()
        code, _, err = self.stop(station)
        self.assertEqual(code, DONE, err)
        self.assertEqual(err.count("the status on 0.0.0.0 port %d is open to anyone who can reach it" % self.port),
                         1, err)


class StatusPageTests(StatusTestCase):
    def screenshot(self, width, height):
        shot = screenshot("http://%s:%d/" % (HOST, self.port), os.path.join(self.dir, "status-%d.png" % width),
                          width, height)
        if KEEP:
            shutil.copy(shot, KEEP)
        width_got, height_got, inked, green, red = colour_counts(shot)
        return (width_got, height_got), inked, green, red

    def test_the_page_fits_a_wall_screen_and_a_phone(self):
        self.sims[1].control("ignore speed-n")
        station = self.start_station()
        self.wait_records(2)
        for width, height in ((1200, 800), (390, 1100)):
            size, inked, green, red = self.screenshot(width, height)
            self.assertEqual(size, (width, height))
            self.assertGreater(inked, 0.03, "the page looks blank")
            self.assertGreater(green, 300, "no pass in its colour at %d px" % width)
            self.assertGreater(red, 300, "no fail in its colour at %d px" % width)
        self.assertEqual(self.stop(station)[0], MISMATCH)


def main():
    global KEEP
    KEEP = take_keep_option()
    fixture.main()


if __name__ == "__main__":
    main()
