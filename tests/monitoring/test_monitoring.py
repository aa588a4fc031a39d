#!/usr/bin/env python3
"""docs/monitoring checked by promtool: the alert rules and their unit tests (each alert firing and quiet), the
scrape configuration, and the Grafana dashboard (the classic JSON model), whose every expression must pass
`promtool check rules` as a recording rule and find its series in a plant's worth of them. That the names are
torvactl's own is test_plant_status.py's to show, against what a real station and collector serve.

    test_monitoring.py [unittest arguments]
"""

import os
import re
import shutil
import sys
import tempfile
import unittest

import monitoring_check as mc

STATUS_DOC = os.path.join(mc.FOLDER, "..", "status.md")


def alert_cases():
    """{alert: (firing cases, quiet cases)} of the alert tests: a case lists exp_alerts or it lists none."""
    with open(mc.ALERT_TESTS) as f:
        text = f.read()
    cases = {}
    for case in re.split(r"\n\s*- eval_time:", text)[1:]:
        name = re.search(r"alertname: (\w+)", case).group(1)
        body = case.split("\n  - name:")[0]
        firing, quiet = cases.setdefault(name, [0, 0])
        cases[name] = [firing + 1, quiet] if "exp_alerts:" in body else [firing, quiet + 1]
    return cases


def plant_series(minutes=70):
    """Two minutes short of what a scrape of a station of two boxes and of its collector gives, a minute apart
    for minutes: counters climbing, a unit on each box."""
    def each(name, labels, values):
        return {"series": "%s{%s}" % (name, labels), "values": values}
    station = 'job="torva-station",instance="bay-1:9100",station="bay-1"'
    collector = 'job="torva-collect",instance="central:9200",station="bay-1"'
    series = [each("torva_build_info", station + ',version="1.0.0"', "1+0x%d" % minutes),
              each("torva_start_time_seconds", station, "0+0x%d" % minutes),
              each("torva_last_record_timestamp_seconds", station, "0+60x%d" % minutes),
              each("torva_broker_up", station, "1+0x%d" % minutes),
              each("torva_central_mismatch", station, "0+0x%d" % minutes),
              each("torva_publish_backlog_records", station, "0+0x%d" % minutes),
              each("torva_station_online", collector, "1+0x%d" % minutes),
              each("torva_collect_records_total", collector, "0+3x%d" % minutes)]
    for field in ("speed_nc", "speed_n", "speed_p", "direction", "reversing"):
        series.append(each("torva_field_failures_total", station + ',field="%s"' % field, "0+0.1x%d" % minutes))
    for result, per_minute in (("pass", 2), ("fail", 0.5), ("error", 0.5), ("interrupted", 0)):
        series.append(each("torva_collect_units_total", collector + ',result="%s"' % result,
                           "0+%gx%d" % (per_minute, minutes)))
    for reason in ("not_a_record", "other_station", "other_chain", "fork", "gap"):
        series.append(each("torva_collect_refused_total", collector + ',reason="%s"' % reason, "0+0x%d" % minutes))
    for box in ("left", "right"):
        labels = station + ',box="%s"' % box
        series += [each("torva_box_up", labels, "1+0x%d" % minutes),
                   each("torva_box_step_seconds", labels, "0+60x%d" % minutes),
                   each("torva_units_total", labels + ',result="pass"', "0+1x%d" % minutes),
                   each("torva_units_total", labels + ',result="fail"', "0+0.5x%d" % minutes)]
        for step in ("waiting", "reading", "writing", "verifying", "remove the unit", "box gone", "done"):
            series.append(each("torva_box_step", labels + ',step="%s"' % step,
                               "%d+0x%d" % (step == "remove the unit", minutes)))
        for bound in ("5", "10", "15", "20", "30", "45", "60", "90", "120", "+Inf"):
            per_minute = 0 if float(bound) < 20 else 1.5
            series.append(each("torva_unit_duration_seconds_bucket", labels + ',le="%s"' % bound,
                               "0+%gx%d" % (per_minute, minutes)))
    return series


class MonitoringTests(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="torvactl-monitoring-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def test_the_alert_rules_pass_their_tests_and_each_alert_is_tested_firing_and_quiet(self):
        code, said = mc.promtool("check", "rules", mc.ALERTS)
        self.assertEqual(code, 0, said)
        code, said = mc.promtool("test", "rules", os.path.basename(mc.ALERT_TESTS), cwd=mc.FOLDER)
        self.assertEqual(code, 0, said)
        with open(mc.ALERTS) as f:
            alerts = re.findall(r"- alert: (\w+)", f.read())
        self.assertEqual(len(alerts), 8)
        cases = alert_cases()
        for alert in alerts:
            firing, quiet = cases.get(alert, (0, 0))
            self.assertGreater(firing, 0, "%s is never tested firing" % alert)
            self.assertGreater(quiet, 0, "%s is never tested quiet" % alert)

    def test_the_scrape_configuration_is_valid_and_loads_the_rules(self):
        code, said = mc.promtool("check", "config", mc.SCRAPE_CONFIG)
        self.assertEqual(code, 0, said)
        self.assertIn("SUCCESS: 8 rules found", said)

    def test_the_dashboard_is_the_classic_model_and_each_expression_finds_its_series(self):
        dashboard = mc.load_dashboard()
        # The classic model: panels and templating at the top; nothing of the v2 export's resource shape
        # (an apiVersion and kind, its elements and layout).
        for key in ("apiVersion", "kind", "elements", "layout"):
            self.assertNotIn(key, dashboard)
        self.assertIsInstance(dashboard["schemaVersion"], int)
        self.assertEqual(dashboard["uid"], "torva-plant")
        ids = [panel["id"] for panel in mc.each_panel(dashboard["panels"])]
        self.assertEqual(len(ids), len(set(ids)), "panel ids repeat")
        for panel in mc.each_panel(dashboard["panels"]):
            self.assertTrue({"type", "title", "gridPos"} <= set(panel), panel)
            if panel["type"] != "row":
                self.assertTrue(panel["targets"], panel["title"])
        titles = {panel["title"] for panel in mc.each_panel(dashboard["panels"])}
        for wanted in ("Units per hour by result", "First-pass yield, last hour", "Boxes' steps",
                       "Records waiting for the collector"):
            self.assertIn(wanted, titles)
        self.assertTrue(any(panel.get("repeat") == "station" for panel in dashboard["panels"]),
                        "no section per station")
        expressions = list(mc.dashboard_expressions(dashboard))
        code, said = mc.check_as_recording_rules(expressions, self.dir)
        self.assertEqual(code, 0, said)
        self.assertIn("SUCCESS: %d rules found" % len(expressions), said)
        series = plant_series()
        code, said = mc.evaluate(expressions, series, "65m", self.dir)
        self.assertEqual(code, 0, said)
        # The series here are the documented ones.
        with open(STATUS_DOC) as f:
            documented = set(mc.METRIC_NAME.findall(f.read()))
        named = {re.sub(r"_bucket$", "", s["series"].split("{")[0]) for s in series}
        self.assertEqual(named - documented, set())

    def test_an_expression_that_finds_nothing_fails(self):
        # A misspelt metric, as a dashboard could hold.
        code, said = mc.evaluate([("wrong", "sum(increase(torva_collect_unit_total[1h]))")], plant_series(), "65m",
                                 self.dir)
        self.assertNotEqual(code, 0, said)


if __name__ == "__main__":
    unittest.main(argv=sys.argv)
