#!/usr/bin/env python3
"""A station behind a USB adapter that holds what it receives for 16 ms (an FTDI adapter's latency timer, the
simulator's --latency 16, on the paced line): it decides as it does without one. A unit passes; the next, which
ignores its C-N, fails on read-backs that agree; each gets one record and one batch, and nothing garbled is
sent. With --pauses, each batch's pauses are held to the window's schedule within 15 ms.

    test_station_latency.py --torvactl PATH --sim PATH [--pauses] [unittest arguments]

--pauses is for a torvactl built without sanitizers (tests/bench/pauses_bench.sh takes the package preset's and runs
it at a line's priority; ./bench prints the figures): AddressSanitizer's build is late by
tens of milliseconds on a loaded machine, as test_status_clients.py found.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
import torvactl_fixture as fixture  # noqa: E402
from torvactl_fixture import (DEFAULT_SETTINGS, GOLDEN, GOLDEN_BATCH, MISMATCH, PAUSE_TOLERANCE,  # noqa: E402
                              StationTestCase, batch_pause_deviations, take_line_priority)

PAUSES = False


class LatencyTests(StationTestCase):
    # The paced line, as real, behind FTDI's default timer.
    sim_args = ("--latency", "16")

    def test_a_pass_and_a_fail_decided_as_without_the_timer(self):
        take_line_priority()
        station = self.start_station()
        self.wait_records(1, timeout=120)
        self.next_unit("set id TV-4411", "set speed-n 1200", "ignore speed-n")
        self.wait_records(2, timeout=120)
        status, out, err = self.interrupt(station)
        self.assertEqual(status, MISMATCH, err)

        first, second = self.records()
        self.assertEqual((first["idnum"], first["before"], first["after"], first["result"]),
                         ("TV-4410", DEFAULT_SETTINGS, GOLDEN, "pass"))
        self.assertEqual((second["idnum"], second["result"], second["differs"]), ("TV-4411", "fail", ["speed_n"]))
        self.assertEqual(second["after"], dict(GOLDEN, speed_n=1200))
        self.assertEqual(self.settings_sent(), GOLDEN_BATCH * 2)
        self.assert_nothing_garbled_sent()
        self.assertEqual(self.summary(out)[-1], "station: 1 passed, 1 failed, 0 errors")
        self.assertTrue(any(event.get("event") == "burst" for event in self.sim.events()), "the timer never held")

        deviations = batch_pause_deviations(self.sim)
        self.assertEqual(len(deviations), 2, self.sim.commands())
        shown = [["%+.1f ms" % (d * 1000) for d in batch] for batch in deviations]
        print("the batches' pauses against the schedule: %s" % shown, file=sys.stderr)
        if PAUSES:
            for batch in deviations:
                for deviation in batch:
                    self.assertLessEqual(abs(deviation), PAUSE_TOLERANCE, shown)


def main():
    global PAUSES
    if "--pauses" in sys.argv:
        PAUSES = True
        sys.argv.remove("--pauses")
    fixture.main()


if __name__ == "__main__":
    main()
