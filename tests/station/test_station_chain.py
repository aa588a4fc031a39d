#!/usr/bin/env python3
"""What every record says of its run and the chain that holds the log together, against the simulator: two
station runs that chain one log, --count, the log verified as written and as someone with the file could alter
it, a torn tail, report's figures by order, and a golden file pinned by --expect-recipe.

    test_station_chain.py --torvactl PATH --sim PATH [unittest arguments]
"""

import hashlib
import json
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
import torvactl_fixture as fixture  # noqa: E402
from torvactl_fixture import DONE, MISMATCH, USAGE, GOLDEN, StationTestCase, main, wine_rig  # noqa: E402

HEX64 = r"^[0-9a-f]{64}$"


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def named(record):
    """A record as verify names it: its seq, unit, box (its device where it names none) and time."""
    return "seq %d (%s, %s, %s)" % (record["seq"], record["idnum"], record.get("box") or record["device"],
                                    record["time"])


class ChainedShiftTests(StationTestCase):
    def run_station(self, *options, timeout=180):
        """A station run that ends by itself (--count); (exit status, stdout, stderr)."""
        process = self.start_torvactl("station", "--from", self.golden, "--log", self.audit, *options)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        out, err = process.communicate(timeout=timeout)
        return process.returncode, out, err

    def verify(self, log, *options):
        return self.torvactl("verify", log, *options, device=False)

    def lines(self):
        with open(self.audit, "rb") as f:
            return f.read().splitlines(keepends=True)

    def altered(self, name, lines):
        path = os.path.join(self.dir, name + ".jsonl")
        with open(path, "wb") as f:
            f.write(b"".join(lines))
        return path

    def swap_after_each_record(self, swaps):
        """The operator: after the n-th record, the n-th unit off the line and the next one on."""
        for count, controls in enumerate(swaps, start=1):
            self.wait_records(count, timeout=120)
            time.sleep(1)
            self.next_unit(*controls)

    def test_two_runs_chain_one_log_that_verify_and_report_read(self):
        # First run: the first unit fails (it ignores its C-N) and does not count; two more pass and end it.
        self.sim.control("ignore speed-n")
        operator = threading.Thread(target=self.swap_after_each_record, daemon=True,
                                    args=([("set id TV-5002", "ignore none"), ("set id TV-6003",)],))
        operator.start()
        status, out, err = self.run_station("--count", "2", "--order", "WO-1", "--lot", "L-17", "--operator",
                                            "badge 311", "--station", "bay 4")
        operator.join(timeout=10)
        self.assertEqual(status, MISMATCH, err)
        first = self.summary(out)
        self.assertEqual(first[-1], "station: 2 passed, 1 failed, 0 errors")
        self.assertIn("the count is met", err)
        first_head = fixture.log_head(self.audit)
        self.assertEqual([r["result"] for r in self.records()], ["fail", "pass", "pass"])

        # Second run on the same log: the unit on the line, its C-N changed since it passed (a unit that still
        # read golden would be left as it is), is programmed again, and the chain goes on.
        self.sim.control("set speed-n 1200")
        status, out, err = self.run_station("--count", "1", "--order", "WO-2")
        self.assertEqual(status, DONE, err)
        self.assertEqual(self.summary(out)[-1], "station: 1 passed, 0 failed, 0 errors")

        records = self.records()
        lines = self.lines()
        with open(self.golden, "rb") as f:
            recipe = sha256(f.read())
        self.assertEqual([r["seq"] for r in records], [1, 2, 3, 4])
        self.assertEqual([r["prev"] for r in records], [None] + [sha256(line) for line in lines[:3]])
        for record, order in zip(records, ["WO-1"] * 3 + ["WO-2"]):
            self.assertEqual((record["recipe"], record["golden"], record["order"]), (recipe, GOLDEN, order))
            self.assertRegex(record["tool"], r"^torvactl \d+\.\d+\.\d+$")
        self.assertEqual({k: records[0][k] for k in ("station", "lot", "operator")},
                         {"station": "bay 4", "lot": "L-17", "operator": "badge 311"})
        self.assertEqual({k: records[3][k] for k in ("lot", "operator")}, {"lot": None, "operator": None})
        self.assertTrue(records[3]["station"], "the host's name when --station is not given")

        # verify: the log as written, with the head the first run ended with.
        result = self.verify(self.audit, "--head", first_head)
        self.assertEqual(result.returncode, DONE, result.stdout + result.stderr)
        self.assertEqual(result.stdout.splitlines(), [
            "%s: 4 records, chain intact, head %s" % (self.audit, fixture.log_head(self.audit)),
            "%s: head %s is line 3, seq 3; 1 record after it" % (self.audit, first_head)])

        # (what was done to the log, the lines of the altered log, the line the break is named at, its words)
        full_head = fixture.log_head(self.audit)
        changed = dict(records[1], result="fail")
        cases = [
            ("one byte changed in a middle record", [lines[0], lines[1].replace(b'"pass"', b'"fail"')] + lines[2:],
             2, "record %s was changed after it was written" % named(changed)),
            ("a middle line deleted", lines[:1] + lines[2:], 2,
             "record seq 2 is missing between record %s and record %s" % (named(records[0]), named(records[2]))),
            ("two lines swapped", [lines[0], lines[2], lines[1], lines[3]], 2,
             "record %s was moved or inserted here: seq 2 was due after record %s" % (named(records[2]),
                                                                                      named(records[0]))),
        ]
        for what, altered, line, words in cases:
            with self.subTest(what):
                path = self.altered(what.replace(" ", "-"), altered)
                result = self.verify(path)
                self.assertEqual(result.returncode, MISMATCH, result.stdout + result.stderr)
                self.assertIn("chain broken at line %d: %s" % (line, words), result.stdout)
        with self.subTest("the last three lines cut off"):
            path = self.altered("cut", lines[:1])
            self.assertEqual(self.verify(path).returncode, DONE)
            result = self.verify(path, "--head", full_head.upper())
            self.assertEqual(result.returncode, MISMATCH, result.stdout)
            self.assertIn("records were removed or rewritten after that head", result.stdout)

        # report: the figures of each order, and the chain.
        result = self.torvactl("report", self.audit, "--json", device=False)
        self.assertEqual(result.returncode, DONE, result.stderr)
        figures = json.loads(result.stdout)
        self.assertEqual(figures["by_order"], {
            "WO-1": {"records": 3, "units": 3, "passed": 2, "failed": 1, "errors": 0, "interrupted": 0},
            "WO-2": {"records": 1, "units": 1, "passed": 1, "failed": 0, "errors": 0, "interrupted": 0}})
        self.assertEqual(figures["by_recipe"], {
            recipe: {"records": 4, "units": 3, "passed": 3, "failed": 1, "errors": 0, "interrupted": 0}})
        # One chain, though the second run's records name the host: they link to the first run's.
        self.assertEqual(figures["chains"], [{"log": self.audit, "station": "bay 4, " + socket.gethostname(), "chain": 1,
                                              "records": 4, "intact": True, "head": full_head}])
        result = self.torvactl("report", self.audit, "--json", "--order", "WO-2", device=False)
        self.assertEqual(json.loads(result.stdout)["records"], 1)

    def test_a_torn_tail_is_chained_over_and_named_as_an_unfinished_write(self):
        first = json.dumps({"seq": 1, "prev": None, "time": "2026-12-12T08:00:00Z", "device": "COM3",
                            "idnum": "TV-1", "result": "pass"}).encode() + b"\n"
        second = json.dumps({"seq": 2, "prev": sha256(first), "time": "2026-12-12T08:01:00Z", "device": "COM3",
                             "idnum": "TV-2", "result": "pass"}).encode() + b"\n"
        with open(self.audit, "wb") as f:
            f.write(first + second + b'{"seq": 3, "prev": "' + sha256(second).encode()[:20])
        status, out, err = self.run_station("--count", "1")
        self.assertEqual(status, DONE, err)
        self.assertIn("torn record", err)
        last = json.loads(self.lines()[-1])
        self.assertEqual((last["seq"], last["prev"]), (3, sha256(second)))
        result = self.torvactl("verify", self.audit, device=False)
        self.assertEqual(result.returncode, DONE, result.stdout + result.stderr)
        third = json.loads(self.lines()[-1])
        self.assertEqual(result.stdout.splitlines(), [
            "%s: 3 records, chain intact, head %s" % (self.audit, fixture.log_head(self.audit)),
            "%s: line 3, between record seq 2 (TV-2, COM3, 2026-12-12T08:01:00Z) and record %s: an unfinished write "
            "(a torn record), not part of the chain" % (self.audit, named(third))])


class RecipeTests(StationTestCase):
    def test_a_golden_file_with_one_byte_changed_is_refused_before_the_port(self):
        with open(self.golden, "rb") as f:
            pinned = sha256(f.read())
        changed = os.path.join(self.dir, "changed.json")
        with open(changed, "w") as f:
            json.dump(dict(GOLDEN, speed_n=1701), f)
        with open(changed, "rb") as f:
            actual = sha256(f.read())
        result = self.torvactl("station", "--from", changed, "--log", self.audit, "--expect-recipe", pinned)
        self.assertEqual(result.returncode, USAGE, result.stderr)
        self.assertIn(pinned, result.stderr)
        self.assertIn(actual, result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertFalse(os.path.exists(self.audit), "refused before the log is opened")
        self.assertEqual(self.commands(), [])
        self.assertNotIn("open", [e.get("event") for e in self.sim.events()])

        # The pinned file itself runs, its hash given in either case.
        process = self.start_torvactl("station", "--from", self.golden, "--log", self.audit, "--expect-recipe",
                                      pinned.upper(), "--count", "1")
        self.addCleanup(lambda: process.poll() is None and process.kill())
        out, err = process.communicate(timeout=120)
        self.assertEqual(process.returncode, DONE, err)
        self.assertEqual(self.records()[0]["recipe"], pinned)
        self.assertRegex(fixture.log_head(self.audit), HEX64)


if __name__ == "__main__":
    main()
