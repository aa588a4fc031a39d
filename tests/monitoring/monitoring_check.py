"""What the monitoring checks share: the files of docs/monitoring, the PromQL of the dashboard and the alert rules,
and promtool run on them: every dashboard expression placed in a recording rule for `promtool check rules`, then
evaluated by `promtool test rules` against given series, where an expression that finds nothing fails, so a wrong
metric name cannot pass.
"""

import json
import os
import re
import subprocess

FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "monitoring")
DASHBOARD = os.path.join(FOLDER, "torva-dashboard.json")
ALERTS = os.path.join(FOLDER, "torva-alerts.yml")
ALERT_TESTS = os.path.join(FOLDER, "torva-alerts.test.yml")
SCRAPE_CONFIG = os.path.join(FOLDER, "prometheus.yml")
# What Grafana puts in place of its variables, for an expression promtool can read: every station, and a
# window of a few scrapes.
VARIABLES = {"$station": ".*", "$__rate_interval": "5m", "$__interval": "1m", "$__range": "1h"}
METRIC_NAME = re.compile(r"\btorva_[a-z_]+\b")


def promtool(*args, cwd=None):
    result = subprocess.run(["promtool"] + list(args), capture_output=True, text=True, timeout=120, cwd=cwd)
    return result.returncode, result.stdout + result.stderr


def load_dashboard():
    with open(DASHBOARD) as f:
        return json.load(f)


def each_panel(panels):
    for panel in panels:
        yield panel
        yield from each_panel(panel.get("panels", []))


def dashboard_expressions(dashboard):
    """[(where, expression)] of every query in the dashboard, its variables' queries as expressions too, with
    Grafana's variables filled in."""
    found = []
    for panel in each_panel(dashboard["panels"]):
        for target in panel.get("targets", []):
            found.append(("panel %r, query %s" % (panel["title"], target["refId"]), target["expr"]))
    for variable in dashboard["templating"]["list"]:
        if variable["type"] == "query":
            match = re.fullmatch(r"label_values\((.+), *(\w+)\)", variable["query"]["query"])
            assert match, variable
            found.append(("variable %s" % variable["name"], "count by (%s) (%s)" % (match.group(2), match.group(1))))
    for where, expr in found:
        for name, value in VARIABLES.items():
            expr = expr.replace(name, value)
        assert "$" not in expr, (where, expr)
        yield where, expr


def metric_names(expressions):
    return {name for _, expr in expressions for name in METRIC_NAME.findall(expr)}


def alert_metric_names():
    """The metrics the alert rules and their tests name (their text: promtool has read them)."""
    names = set()
    for path in (ALERTS, ALERT_TESTS):
        with open(path) as f:
            names |= set(METRIC_NAME.findall(f.read()))
    return names


def check_as_recording_rules(expressions, folder):
    """promtool check rules on every expression, each a recording rule: (exit code, what it said)."""
    rules = {"groups": [{"name": "torva-dashboard", "rules": [
        {"record": "torva_dashboard:expr_%d" % i, "expr": expr} for i, (_, expr) in enumerate(expressions)]}]}
    # JSON is YAML too.
    path = os.path.join(folder, "dashboard.rules.yml")
    with open(path, "w") as f:
        json.dump(rules, f, indent=1)
    return promtool("check", "rules", path)


def evaluate(expressions, series, eval_time, folder):
    """promtool test rules with series (a list of {series, values}, a minute apart): every expression must find
    something at eval_time. (exit code, what it said)."""
    tests = {"rule_files": [], "evaluation_interval": "1m", "tests": [{
        "interval": "1m",
        "input_series": series,
        "promql_expr_test": [{"expr": "count(%s) > bool 0" % expr, "eval_time": eval_time,
                              "exp_samples": [{"labels": "{}", "value": 1}]} for _, expr in expressions]}]}
    path = os.path.join(folder, "dashboard.test.yml")
    with open(path, "w") as f:
        json.dump(tests, f, indent=1)
    return promtool("test", "rules", path)


def series_of_scrapes(scrapes):
    """Input series from scrapes a minute apart: [{job: [exposition text, ...]}], each sample line a series with
    its job and instance, its values in scrape order ('_' where a scrape lacked it)."""
    values = {}
    for at, scrape in enumerate(scrapes):
        for job, text in scrape.items():
            for line in text.splitlines():
                if not line or line.startswith("#"):
                    continue
                name, value = line.rsplit(" ", 1)
                labels = 'job="%s",instance="%s:9100"' % (job, job)
                if "{" in name:
                    name = name.replace("{", "{" + labels + ",", 1)
                else:
                    name += "{%s}" % labels
                values.setdefault(name, ["_"] * len(scrapes))[at] = value
    return [{"series": name, "values": " ".join(each)} for name, each in values.items()]
