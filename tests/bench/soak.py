#!/usr/bin/env python3
"""Soak: torva.exe under Wine against the simulated controller for many ticks, printing the resident
memory of the program's process and the time one repaint takes, at the start, periodically and at the end.

    python3 tests/bench/soak.py [--ticks 20000] [--sample-every 60] [--paint-count 50]

Not a test: it prints figures and fails only when the program ends or the link stops. 20,000 ticks
take about 35-40 minutes under Wine (a tick is at least the port read's 100 ms time-out).

Ticks are counted on the wire: once the link is in step the program sends "*stop" every tenth tick,
so ticks = 10 x the "*stop" commands the simulator logged since then.

Resident memory is VmRSS of the Wine process that runs torva.exe (the process started here or the
descendant whose command line names torva.exe). GDI handle counts can't be read under Wine, so a leak
of drawing objects shows as growing memory instead: in the program's process, in the Wine server
(window and handle tables) or in the X server (pixmaps); all three are printed.

Paint time is measured from outside by torva_probe.exe: it asks the program's own thread for COUNT
synchronous repaints of the main window (RedrawWindow with RDW_UPDATENOW) and for COUNT empty sent
messages, with a few posted messages in between so that no tick falls between two requests; the paint's
cost is the median repaint time less the median round trip. Each repaint loads the four bitmaps again, as
every tick's paint does.
"""

import argparse
import sys
import time

from bench_rig import add_rig_options, cmdline, make_rig, program_pid, rss_kib, wineserver_pid  # noqa: E402
import harness  # noqa: E402
from torva_facts import STOP  # noqa: E402


def paint_time(probe, count):
    result = probe.json("paint-time", count)
    return result["paint_ms"] - result["round_trip_ms"], result["round_trip_ms"]


def stops_since(sim, start_time):
    return len([t for t, command in sim.commands() if command == STOP and t >= start_time])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--ticks", type=int, default=20000, help="ticks to run (default 20000)")
    parser.add_argument("--sample-every", type=float, default=60.0, help="seconds between samples")
    parser.add_argument("--paint-count", type=int, default=50, help="repaints timed per sample")
    add_rig_options(parser, "build/bench-soak")
    options = parser.parse_args()

    rig = make_rig(options)
    try:
        return soak(rig, options)
    finally:
        rig.stop()


def soak(rig, options):
    rig.start()
    sim = rig.start_sim("soak")
    rig.prefix.list_box()
    program = rig.start_program("soak")
    rig.main_window()
    # In step once the first "*stop" has been answered: from then on one "*stop" every tenth tick.
    harness.wait_until(lambda: [e for e in sim.events() if e.get("event") == "reply"], 60,
                       what="the link in step")
    synced = sim.commands()[-1][0]
    pid = program_pid(program.popen.pid)
    server = wineserver_pid(rig.prefix.path)
    xvfb = rig.display.popen.pid
    started = time.monotonic()
    print("soak: %d ticks; torva.exe is pid %d (%s)" % (options.ticks, pid, cmdline(pid).strip()), flush=True)
    print("%9s %8s %9s %10s %10s %10s %10s %12s" % ("elapsed_s", "ticks", "tick_ms", "rss_kib", "server_kib",
                                                    "xvfb_kib", "paint_ms", "round_trip_ms"), flush=True)

    samples = []
    last_ticks, last_time = 0, started

    def sample():
        nonlocal last_ticks, last_time
        now = time.monotonic()
        ticks = 10 * stops_since(sim, synced)
        tick_ms = float("nan")
        if samples and ticks > last_ticks:
            tick_ms = 1000.0 * (now - last_time) / (ticks - last_ticks)
        rss = rss_kib(pid)
        server_rss = rss_kib(server) if server else None
        xvfb_rss = rss_kib(xvfb)
        paint_ms, round_trip_ms = paint_time(rig.probe, options.paint_count)
        samples.append((now - started, ticks, tick_ms, rss, paint_ms, server_rss, xvfb_rss))
        print("%9.0f %8d %9.1f %10s %10s %10s %10.3f %12.3f" % (now - started, ticks, tick_ms, rss, server_rss,
                                                            xvfb_rss, paint_ms, round_trip_ms), flush=True)
        last_ticks, last_time = ticks, now
        return ticks

    ticks = sample()
    next_sample = time.monotonic() + options.sample_every
    while ticks < options.ticks:
        time.sleep(1.0)
        if not program.running():
            print("soak: the program ended after about %d ticks" % ticks, flush=True)
            return 1
        ticks = 10 * stops_since(sim, synced)
        if time.monotonic() >= next_sample or ticks >= options.ticks:
            ticks = sample()
            next_sample = time.monotonic() + options.sample_every
            if len(samples) >= 2 and samples[-1][1] == samples[-2][1]:
                print("soak: no \"*stop\" for a whole sample period; the link stopped", flush=True)
                return 1

    first, last = samples[0], samples[-1]
    paints = sorted(s[4] for s in samples)
    measured_ticks = max(last[1] - first[1], 1)
    print("soak: %d ticks; %d in %.0f s between the first and last samples (%.1f ms per tick)"
          % (last[1], measured_ticks, last[0] - first[0], 1000.0 * (last[0] - first[0]) / measured_ticks))
    print("soak: VmRSS start %d KiB, end %d KiB, change %+d KiB, highest %d KiB"
          % (first[3], last[3], last[3] - first[3], max(s[3] for s in samples)))
    for label, column in (("Wine server", 5), ("Xvfb", 6)):
        if first[column] is not None and last[column] is not None:
            print("soak: %s VmRSS start %d KiB, end %d KiB" % (label, first[column], last[column]))
    print("soak: paint ms start %.3f, end %.3f, median %.3f, highest %.3f"
          % (first[4], last[4], paints[len(paints) // 2], paints[-1]), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
