"""torva_probe.exe under Wine as the suites use it: one serving process answers request after request,
finds the window afresh each time, and answers a malformed request with the usage status and goes on;
the one-shot command line still answers as before."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from torva_facts import ABOUT_CAPTION  # noqa: E402

RIG = None
USAGE = 64
NOT_FOUND = {"found": False}


def window_found():
    return RIG.probe.window()["found"]


class ProbeServeTests(unittest.TestCase):
    def tearDown(self):
        RIG.stop_program()
        RIG.stop_sim()

    def test_window_found_afresh_across_program_runs(self):
        RIG.stop_program()
        self.assertEqual(RIG.probe.window(), NOT_FOUND, "no program yet")
        server = RIG.probe.server.pid
        RIG.prefix.list_box()
        for run in ("first", "restarted"):
            RIG.start_sim(run, "--fast")
            RIG.start_program(run)
            harness.wait_until(window_found, 30, interval=0.3, what="the %s program's window" % run)
            self.assertEqual(RIG.probe.window()["title"], harness.WINDOW_TITLE)
            RIG.stop_program()
            harness.wait_until(lambda: not window_found(), 10, interval=0.3, what="the window gone")
        self.assertEqual(RIG.probe.server.pid, server, "one probe answered every look")

    def test_requests_answered_in_turn(self):
        RIG.stop_program()
        RIG.probe.window()
        server = RIG.probe.server.pid
        cases = [
            # request, status, in the output
            (("press", ABOUT_CAPTION, 1), 2, "no box"),  # the caption's spaces stay in one field
            (("command", 40001), 2, "no window"),
            ((), USAGE, "usage"),
            (("nonsense",), USAGE, "usage"),
            (("press", "Error"), USAGE, "usage"),
            (("window", "extra"), USAGE, "usage"),
            (("command", "12x"), USAGE, "not a number"),
            (("paint-time", 0), USAGE, "count out of range"),
            (("hold", "COM7", 1), USAGE, "not served"),
            (("send", "COM7", "*stop"), USAGE, "not served"),
            (("x" * 2000,), USAGE, "longer than"),
        ]
        for request, status, text in cases:
            with self.subTest(request=request[:2]):
                code, out = RIG.probe.run(*request)
                self.assertEqual(code, status, out)
                self.assertIn(text, out)
                self.assertEqual(RIG.probe.window(), NOT_FOUND, "the next request answered")
        self.assertEqual(RIG.probe.server.pid, server, "the same probe went on")

    def test_one_shot_command_line(self):
        cases = [
            # arguments, status, stdout, in stderr
            (["boxes"], 0, "[]\n", ""),
            (["window"], 0, "{\"found\": false}\n", ""),
            (["nonsense"], USAGE, "", "usage"),
            (["hold", "COM7"], USAGE, "", "usage"),
        ]
        for arguments, status, out, err in cases:
            with self.subTest(arguments=arguments):
                code, got_out, got_err = harness.run_captured(["wine", RIG.probe.exe] + arguments,
                                                              RIG.prefix.env(), 60)
                self.assertEqual((code, got_out), (status, out), got_err)
                self.assertIn(err, got_err)


if __name__ == "__main__":
    harness.suite_main()
