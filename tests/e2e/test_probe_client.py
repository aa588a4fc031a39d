"""harness.Probe's side of the serving probe, against a stand-in server (no Wine): answers are taken up to
their end line, one server serves many requests, and a server that hangs, dies or is gone is replaced
without leaving a process behind."""

import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# Answers as torva_probe.exe serve does, CRLF line ends included; a few requests misbehave on purpose.
STAND_IN = r'''
import os, sys, time
for line in sys.stdin:
    fields = line.rstrip("\n").split("\t")
    if fields[0] == "hang":
        time.sleep(60)
    if fields[0] == "die-held" and os.fork() == 0:
        # Like a Wine service started by the probe: holds its output pipe open until input ends.
        sys.stdin.read()
        os._exit(0)
    if fields[0] in ("die", "die-held"):
        sys.stderr.write("stand-in: dying\n")
        sys.stderr.flush()
        os._exit(3)
    if fields[0] == "pid":
        sys.stdout.write("%d\r\n" % os.getpid())
    if fields[0] == "fields":
        sys.stdout.write("|".join(fields[1:]) + "\r\n")
    if fields[0] == "trickle":  # the answer in pieces, the end line split too
        for piece in ("{\"a\":", " 1}\r\n#e", "nd 0\r\n"):
            sys.stdout.write(piece)
            sys.stdout.flush()
            time.sleep(0.05)
        continue
    status = fields[1] if fields[0] == "status" else "0"
    sys.stdout.write("#end %s\r\n" % status)
    sys.stdout.flush()
'''


class StandInPrefix:
    def __init__(self):
        self.stop_actions = []

    def env(self):
        return dict(os.environ)

    def before_server_stops(self, action):
        self.stop_actions.append(action)

    def stop_server(self):
        for action in self.stop_actions:
            action()


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie is gone for our purposes; the harness reaps its own.
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0] != "Z"


class ProbeClientTests(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="probe-client-")
        script = os.path.join(self.folder, "stand_in.py")
        with open(script, "w") as f:
            f.write(STAND_IN)
        self.prefix = StandInPrefix()
        self.probe = harness.Probe(self.prefix, "torva_probe.exe", os.path.join(self.folder, "artifacts"),
                                   command=[sys.executable, script])
        self.addCleanup(self.probe.stop)

    def server_pid(self):
        return int(self.probe.run("pid")[1])

    def test_answers(self):
        cases = [
            (("status", 0), (0, "")),
            (("status", 64), (64, "")),
            (("fields", "About Torva", 1), (0, "About Torva|1\n")),  # a caption's spaces stay in its field
            (("trickle",), (0, "{\"a\": 1}\n")),
        ]
        for request, answer in cases:
            with self.subTest(request=request):
                self.assertEqual(self.probe.run(*request), answer)

    def test_one_server_for_many_requests(self):
        first = self.server_pid()
        for _ in range(5):
            self.probe.run("status", 0)
        self.assertEqual(self.server_pid(), first)

    def test_failed_request_kills_the_server_and_the_next_starts_another(self):
        cases = [
            (("hang",), {"timeout": 0.5}, "no answer within 0.5 s"),
            (("die",), {}, "stand-in: dying"),
            (("die-held",), {}, "stand-in: dying"),  # no end of output: the process itself is watched
        ]
        for request, options, reported in cases:
            with self.subTest(request=request):
                pid = self.server_pid()
                started = time.monotonic()
                with self.assertRaises(harness.HarnessError) as raised:
                    self.probe.run(*request, **options)
                self.assertLess(time.monotonic() - started, 5, "the deadline held")
                self.assertIn(reported, str(raised.exception))
                self.assertFalse(alive(pid), "failed server ended")
                self.assertNotEqual(self.server_pid(), pid, "a fresh server answers")
        kept = sorted(os.listdir(os.path.join(self.folder, "artifacts")))
        self.assertEqual(len(kept), 4, "each server's stderr kept: %s" % kept)

    def test_server_gone_between_requests_is_replaced_quietly(self):
        pid = self.server_pid()
        os.kill(pid, 9)
        time.sleep(0.2)
        self.assertNotEqual(self.server_pid(), pid)

    def test_stops_before_the_prefix_server(self):
        pid = self.server_pid()
        self.prefix.stop_server()
        self.assertFalse(alive(pid), "server ended with the prefix")
        self.assertIsNone(self.probe.server)
        self.assertEqual(self.probe.run("status", 0), (0, ""), "the next request starts another")

    def test_request_that_cannot_be_sent(self):
        for field in ("a\tb", "a\nb"):
            with self.subTest(field=field):
                with self.assertRaises(harness.HarnessError):
                    self.probe.run("press", field, 1)
        self.assertIsNone(self.probe.server, "refused before any server started")


if __name__ == "__main__":
    unittest.main(verbosity=2)
