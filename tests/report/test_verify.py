#!/usr/bin/env python3
"""`torvactl verify` as an auditor reads it, over logs made here: a collected log of two stations altered as
someone with the file could alter it (a fail made a pass, a record removed, one moved) or as a power cut leaves
it (a torn tail), each break named by its record's seq, unit, box and time while the other station's chain
stays intact; and `--against`, a station's own log looked for in the central log, with a record missing and
one that differs.

    test_verify.py --torvactl PATH [unittest arguments]
"""

import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TORVACTL = None
DONE, MISMATCH, USAGE = 0, 1, 2


def station_lines(station, box, first_unit, count, fail_seq=None):
    """A station's chain as it writes it: one record line a minute, each with its line feed."""
    lines, prev = [], None
    for seq in range(1, count + 1):
        record = {"seq": seq, "prev": prev, "time": "2026-12-13T21:%02d:%02dZ" % (20 + seq, 7 * seq % 60),
                  "device": "/dev/ttyUSB0", "box": box, "idnum": "TV-%d" % (first_unit + seq),
                  "result": "fail" if seq == fail_seq else "pass",
                  "differs": ["speed_n"] if seq == fail_seq else [], "why": None, "station": station}
        line = json.dumps(record) + "\n"
        lines.append(line)
        prev = hashlib.sha256(line.encode()).hexdigest()
    return lines


def named(line):
    """A record line as verify names it."""
    record = json.loads(line)
    return "seq %d (%s, %s, %s)" % (record["seq"], record["idnum"], record["box"], record["time"])


class VerifyTestCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="torvactl-verify-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        # Two stations' records taking turns, as the collector appends them; bay-1's third unit failed.
        self.bay1 = station_lines("bay-1", "bay1-b", 2000, 6, fail_seq=3)
        self.bay2 = station_lines("bay-2", "bay2-a", 3000, 6)

    def log(self, name, lines):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write("".join(lines))
        return path

    def collected(self, bay1=None, bay2=None):
        """The lines of the central log: a's and b's in turn."""
        lines = []
        for a, b in zip(bay1 or self.bay1, bay2 or self.bay2):
            lines += [a, b]
        return lines

    def verify(self, *args):
        return subprocess.run([TORVACTL, "verify"] + list(args), capture_output=True, text=True, timeout=60)


class CollectedLogTests(VerifyTestCase):
    def test_each_break_names_its_record_and_the_other_station_stays_intact(self):
        fail_made_pass = list(self.bay1)
        fail_made_pass[2] = fail_made_pass[2].replace('"result": "fail"', '"result": "pass"')
        b = self.bay1
        # (what was done, the central log's lines, the line named, the break's kind, the seqs of the records
        # named (record, before), the words)
        cases = [
            ("a fail made a pass", self.collected(fail_made_pass), 5, "edited", (3, None),
             "record %s was changed after it was written: the record after it, %s, names it as it was written, "
             "not as it now reads" % (named(fail_made_pass[2]), named(b[3]))),
            ("a record removed", [line for line in self.collected() if line != b[3]], 8, "missing", (5, 3),
             "record seq 4 is missing between record %s and record %s" % (named(b[2]), named(b[4]))),
            ("a record moved to the end", [line for line in self.collected() if line != b[4]] + [b[4]], 10, "moved",
             (6, 4), "record %s was moved or inserted here: seq 5 was due after record %s" % (named(b[5]),
                                                                                             named(b[3]))),
        ]
        for what, lines, line, kind, seqs, words in cases:
            with self.subTest(what):
                central = self.log("central.jsonl", lines)
                result = self.verify(central)
                self.assertEqual(result.returncode, MISMATCH, result.stdout + result.stderr)
                out = result.stdout.splitlines()
                self.assertRegex(out[0], r"^%s station bay-1: \d records, chain broken at line %d: " % (central, line))
                self.assertEqual(out[0].split(": ", 2)[2], words)
                self.assertRegex(out[1], r"^%s station bay-2: 6 records, chain intact, head [0-9a-f]{64}$" % central)

                verdict = json.loads(self.verify("--json", central).stdout)["logs"][0]
                chains = {chain["station"]: chain for chain in verdict["stations"]}
                self.assertTrue(chains["bay-2"]["intact"])
                broken = chains["bay-1"]["break"]
                self.assertEqual((broken["line"], broken["kind"], broken["detail"]), (line, kind, words))
                self.assertEqual((broken["record"]["seq"], (broken["before"] or {}).get("seq")), seqs)
                # The record as its line in the file holds it.
                record = broken["record"]
                in_file = json.loads(lines[record["line"] - 1])
                self.assertEqual({k: record[k] for k in ("seq", "idnum", "box", "time")},
                                 {k: in_file[k] for k in ("seq", "idnum", "box", "time")})

    def test_a_torn_tail_is_an_unfinished_write_between_the_records_around_it(self):
        lines = self.collected() + [self.bay1[0][:50]]
        central = self.log("central.jsonl", lines)
        result = self.verify(central)
        self.assertEqual(result.returncode, DONE, result.stdout + result.stderr)
        self.assertIn("%s: line 13, after record %s: an unfinished write (a torn record), not part of the chain"
                      % (central, named(self.bay2[5])), result.stdout.splitlines())
        verdict = json.loads(self.verify("--json", central).stdout)["logs"][0]
        self.assertEqual(verdict["unfinished_lines"], [13])
        unread = verdict["unread_lines"]
        self.assertEqual([(x["line"], x["unfinished"], x["before"]["seq"], x["before"]["idnum"], x["after"])
                          for x in unread], [(13, True, 6, "TV-3006", None)])


class AgainstTests(VerifyTestCase):
    def test_every_record_of_the_station_in_the_central_log_byte_for_byte(self):
        own = self.log("bay1.jsonl", self.bay1)
        central = self.log("central.jsonl", self.collected())
        result = self.verify("--against", central, own)
        self.assertEqual(result.returncode, DONE, result.stdout + result.stderr)
        self.assertEqual(result.stdout, "%s against %s: 6 records, all in it byte for byte\n" % (own, central))

    def test_a_record_missing_and_one_that_differs_are_named(self):
        own = self.log("bay1.jsonl", self.bay1)
        lines = [line for line in self.collected() if line != self.bay1[3]]
        differing = lines.index(self.bay1[4])
        lines[differing] = self.bay1[4].replace('"TV-2005"', '"TV-2055"')
        central = self.log("central.jsonl", lines)
        result = self.verify("--against", central, own)
        self.assertEqual(result.returncode, MISMATCH, result.stdout + result.stderr)
        self.assertEqual(result.stdout.splitlines(), [
            "%s: record %s is missing from %s" % (own, named(self.bay1[3]), central),
            "%s: record %s differs from line %d of %s" % (own, named(self.bay1[4]), differing + 1, central),
            "%s against %s: 6 records, 4 in it byte for byte, 1 missing, 1 differs" % (own, central)])

        verdict = json.loads(self.verify("--against", central, own, "--json").stdout)
        self.assertEqual([(x["seq"], x["idnum"], x["time"], x["differs"], x["central_line"])
                          for x in verdict["unmatched"]],
                         [(4, "TV-2004", json.loads(self.bay1[3])["time"], False, None),
                          (5, "TV-2005", json.loads(self.bay1[4])["time"], True, differing + 1)])
        self.assertEqual({k: verdict[k] for k in ("records", "found", "missing", "differing", "all_found")},
                         {"records": 6, "found": 4, "missing": 1, "differing": 1, "all_found": False})

    def test_a_log_that_cannot_be_read_and_a_bad_command_line_are_exit_2(self):
        own = self.log("bay1.jsonl", self.bay1)
        missing = os.path.join(self.dir, "missing.jsonl")
        cases = [
            (("--against", missing, own), "cannot open the log %s" % missing),
            (("--against", own, missing), "cannot open the log %s" % missing),
            (("--against", own, own, own), "--against looks for one station's log in the central log"),
            (("--against", own, own, "--head", "0" * 64), "give that log alone, without --head"),
        ]
        for args, said in cases:
            with self.subTest(args=args):
                result = self.verify(*args)
                self.assertEqual(result.returncode, USAGE, result.stdout + result.stderr)
                self.assertIn(said, result.stderr)
                self.assertEqual(result.stdout, "")


def main():
    global TORVACTL
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--torvactl", required=True)
    options, rest = parser.parse_known_args()
    TORVACTL = options.torvactl
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
