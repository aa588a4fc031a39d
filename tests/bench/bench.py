#!/usr/bin/env python3
"""Figures for torva.exe under Wine against the paced simulated controller (300 baud). Prints tables; never
fails on a time, only when the program or the rig does not work.

    python3 tests/bench/bench.py [--reads 5] [--sends 3] [--idle-secs 60]

- read-back: from the click on "Read motor" to the last field filled (the last reply's last byte on the line,
  plus one tick to take it), next to the floor that the protocol's own schedule allows for the same replies:
  "*stop", 500 ms, then each query on the first 100 ms tick after the reply before it has ended;
- Send to motor: the pauses between the commands as written (the simulator's arrival time of a command's last
  byte, less its time on the line), next to 250/350/500 ms;
- idle CPU: utime + stime of the Wine process running torva.exe and of the prefix's wineserver, over a
  stretch of plain link keeping, and for a while after the line has hung up (the simulator killed);
- torvactl beside the window, against the same simulator once the window has let go of the line: the
  window's launch to its fields filled (a technician clicking "Read motor" as soon as the link answers) next
  to `torvactl read`'s whole run; `torvactl write`'s batch pauses next to the window's schedule; torvactl's
  CPU seconds and peak resident memory.
"""

import argparse
import os
import signal
import subprocess
import sys
import time

from bench_rig import add_rig_options, cpu_secs, make_rig, program_pid, wineserver_pid  # noqa: E402
import harness  # noqa: E402
from peak_memory import run_measured  # noqa: E402
from technician import Technician, after_next_reply, settings_of  # noqa: E402
from torva_facts import BYTE_SECS, RADIO_COMMANDS, READ_QUERIES, STOP, TICK_SECS  # noqa: E402

READ_STOP_PAUSE = 0.5
SEND_PAUSES = (0.25, 0.35, 0.5)


# ---------------------------------------------------------------- processes


def cpu_over(pids, secs):
    """CPU seconds each process used during `secs` of wall time."""
    before = {name: cpu_secs(pid) for name, pid in pids.items() if pid}
    time.sleep(secs)
    return {name: cpu_secs(pids[name]) - start for name, start in before.items()}


# ---------------------------------------------------------------- log helpers


def events_after(sim, after, kind):
    return [e for e in sim.events() if e.get("event") == kind and e["t"] > after]


def reply_end(reply):
    """When the reply's last byte has crossed the line: paced, one byte time each from the first."""
    return reply["t_first"] + len(reply["bytes"].encode("latin-1")) * BYTE_SECS


def written_at(t, command):
    """When the program wrote a command the paced simulator logged at t (its last byte's arrival)."""
    return t - len(command) * BYTE_SECS


def schedule_floor(exchanges):
    """The earliest the read-back can end for these exchanges [(query, answer delay, reply bytes)]:
    "*stop", the pause, then each query on the first tick after the reply before it has ended."""
    tick = READ_STOP_PAUSE
    for query, delay, length in exchanges:
        reply_done = tick + (len(query) + length) * BYTE_SECS + delay
        ticks_waited = max(1, int(-(-(reply_done - tick) // TICK_SECS)))
        tick += ticks_waited * TICK_SECS
    return tick


# ---------------------------------------------------------------- measurements


def measure_read_back(rig, sim, tech, runs):
    rows = []
    for _ in range(runs):
        after_next_reply(sim)
        clicked = time.monotonic()
        tech.press_read()
        sim.wait_commands(lambda c: "*spp?" in [x for t, x in c if t > clicked], 30, what="the last query")
        harness.wait_until(lambda: [r for r in events_after(sim, clicked, "reply")
                                    if r["t"] > [t for t, c in sim.commands() if c == "*spp?"][-1]],
                           5, interval=0.05, what="the last reply")
        commands = [(t, c) for t, c in sim.commands() if t > clicked]
        replies = events_after(sim, clicked, "reply")
        exchanges = []
        waits = []
        for query in READ_QUERIES:
            asked = [t for t, c in commands if c == query][0]
            reply = [r for r in replies if r["t_first"] > asked][0]
            exchanges.append((query, reply["t_first"] - asked, len(reply["bytes"].encode("latin-1"))))
            nxt = READ_QUERIES.index(query) + 1
            if nxt < len(READ_QUERIES):
                following = [t for t, c in commands if c == READ_QUERIES[nxt]][0]
                waits.append(written_at(following, READ_QUERIES[nxt]) - reply_end(reply))
        last_reply = [r for r in replies if r["t_first"] > [t for t, c in commands if c == "*spp?"][0]][0]
        measured = reply_end(last_reply) + TICK_SECS - clicked
        floor = schedule_floor(exchanges) + TICK_SECS
        stop_written = written_at([t for t, c in commands if c == STOP][0], STOP)
        rows.append((measured, floor, stop_written - clicked, sum(waits) / len(waits)))
        time.sleep(1.5)
    return rows


def measure_send(rig, sim, tech, runs):
    tech.enter_speed("nc", "2100")
    tech.enter_speed("n", "800")
    tech.enter_speed("p", "1750")
    tech.click_radio("cw")
    tech.click_radio("timed_nc")
    time.sleep(1.5)
    expected = ["*ncon2100", "*ntrl0800", "*phse1750", RADIO_COMMANDS["cw"], RADIO_COMMANDS["timed_nc"]]
    rows = []
    for _ in range(runs):
        after_next_reply(sim)
        clicked = time.monotonic()
        tech.press_send()
        harness.wait_until(lambda: len(settings_of(sim.commands(), clicked)) >= len(expected), 15,
                           what="the batch")
        time.sleep(1.0)
        batch = [(t, c) for t, c in sim.commands() if t > clicked][:1 + len(expected)]
        names = [c for _, c in batch]
        if names != [STOP] + expected:
            raise harness.HarnessError("unexpected batch %s" % names)
        written = [written_at(t, c) for t, c in batch]
        rows.append([written[0] - clicked] + harness.gaps(written))
        time.sleep(1.5)
    return rows


def last_read_back_end(sim, after):
    """When the read-back begun after `after` had its last field filled: the last reply's end plus a tick."""
    asked = harness.wait_until(lambda: [t for t, c in sim.commands() if c == "*spp?" and t > after], 30,
                               what="the last query")[0]
    reply = harness.wait_until(lambda: [r for r in events_after(sim, asked, "reply")], 5, interval=0.05,
                               what="the last reply")[0]
    return reply_end(reply) + TICK_SECS


def measure_window_launch(rig, sim, runs):
    """Seconds from starting the window to its fields filled, clicking "Read motor" once the link answers."""
    times = []
    for run in range(runs):
        rig.stop_program()
        launched = time.monotonic()
        rig.start_program("bench-launch-%d" % run)
        tech = Technician(rig)
        after_next_reply(sim, timeout=30)
        clicked = time.monotonic()
        tech.press_read()
        times.append(last_read_back_end(sim, clicked) - launched)
    rig.stop_program()
    return times


def run_torvactl(torvactl, link, *args):
    """(exit code, wall seconds, CPU seconds, peak resident KiB) of one torvactl run."""
    return run_measured([torvactl] + list(args) + ["--device", link], stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL)


def measure_torvactl(sim, torvactl, link, reads, writes):
    read_rows, write_rows = [], []
    for _ in range(reads):
        code, wall, cpu, rss = run_torvactl(torvactl, link, "read", "--json")
        if code != 0:
            raise harness.HarnessError("torvactl read ended with %d" % code)
        read_rows.append((wall, cpu, rss))
    expected = ["*ncon2100", "*ntrl0800", "*phse1750", RADIO_COMMANDS["cw"], RADIO_COMMANDS["timed_nc"]]
    for _ in range(writes):
        started = time.monotonic()
        code, wall, cpu, rss = run_torvactl(torvactl, link, "write", "--speed-nc", "2100", "--speed-n", "800",
                                            "--speed-p", "1750", "--direction", "cw", "--reversing", "timed-nc",
                                            "--no-verify")
        if code != 0:
            raise harness.HarnessError("torvactl write ended with %d" % code)
        commands = [(t, c) for t, c in sim.commands() if t > started]
        first = next(i for i, (_, c) in enumerate(commands) if c == expected[0])
        batch = commands[first - 1:first + len(expected)]
        if [c for _, c in batch] != [STOP] + expected:
            raise harness.HarnessError("unexpected batch %s" % [c for _, c in batch])
        written = [written_at(t, c) for t, c in batch]
        write_rows.append((harness.gaps(written), wall, cpu, rss))
    return read_rows, write_rows


def print_torvactl(window_launch, read_rows, write_rows):
    print_table("Launch to fields filled (ms): the window (Read clicked once the link answers) and "
                "torvactl read (its whole run, start-up included)",
                ["run", "window", "torvactl read", "torvactl CPU s", "torvactl peak RSS KiB"],
                [[i + 1, ms(window), ms(wall), "%.3f" % cpu, rss]
                 for i, (window, (wall, cpu, rss)) in enumerate(zip(window_launch, read_rows))])
    print("  median: window %s ms, torvactl read %s ms"
          % (ms(harness.median(window_launch)), ms(harness.median([w for w, _, _ in read_rows]))))
    print_table("torvactl write --no-verify: pauses between the commands as written (ms), nominal 350, 500, "
                "500, 500, 500 as the window's batch", ["run", "*stop->C-NC", "C-NC->C-N", "C-N->C-P", "C-P->CW",
                                                         "CW->mode", "whole run", "CPU s", "peak RSS KiB"],
                [[i + 1] + [ms(g) for g in gaps] + [ms(wall), "%.3f" % cpu, rss]
                 for i, (gaps, wall, cpu, rss) in enumerate(write_rows)])


def print_table(title, header, rows):
    print()
    print(title)
    widths = [max(len(str(x)) for x in column) for column in zip(header, *rows)]
    for row in [header] + rows:
        print("  " + "  ".join(str(x).rjust(w) for x, w in zip(row, widths)))


def ms(secs):
    return "%.0f" % (secs * 1000)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--reads", type=int, default=5)
    parser.add_argument("--sends", type=int, default=3)
    parser.add_argument("--idle-secs", type=float, default=60.0)
    parser.add_argument("--hang-up-secs", type=float, default=10.0)
    parser.add_argument("--torvactl-runs", type=int, default=3)
    add_rig_options(parser, "build/bench")
    options = parser.parse_args()

    rig = make_rig(options)
    try:
        rig.start()
        sim = rig.start_sim("bench")
        rig.prefix.list_box()
        program = rig.start_program("bench")
        rig.main_window()
        sim.wait_commands(lambda c: len(harness.times_of(c, STOP)) >= 4, 60, what="link in step")
        tech = Technician(rig)
        pids = {"torva.exe": program_pid(program.popen.pid), "wineserver": wineserver_pid(rig.prefix.path)}

        reads = measure_read_back(rig, sim, tech, options.reads)
        print_table("Read motor: click to last field filled (ms), floor of the protocol's schedule",
                    ["run", "measured", "floor", "ratio", "click->*stop written", "mean reply end->next query"],
                    [[i + 1, ms(m), ms(f), "%.2f" % (m / f), ms(s), ms(w)] for i, (m, f, s, w) in enumerate(reads)])
        print("  median ratio %.2f" % harness.median([m / f for m, f, _, _ in reads]))

        sends = measure_send(rig, sim, tech, options.sends)
        header = ["run", "click->*stop", "*stop->C-NC", "C-NC->C-N", "C-N->C-P", "C-P->CW", "CW->mode"]
        print_table("Send to motor: pauses between the commands as written (ms); nominal 250 (+ click), "
                    "350, 500, 500, 500, 500", header,
                    [[i + 1] + [ms(x) for x in row] for i, row in enumerate(sends)])

        if program.running():
            rig.stop_program()
            launches = measure_window_launch(rig, sim, options.torvactl_runs)
            reads_ctl, writes_ctl = measure_torvactl(sim, options.torvactl, rig.link, options.torvactl_runs,
                                                     options.torvactl_runs)
            print_torvactl(launches, reads_ctl, writes_ctl)
            program = rig.start_program("bench-idle")
            rig.main_window()
            sim.wait_commands(lambda c: len(harness.times_of(c, STOP)) >= 4, 60, what="link in step")
            pids = {"torva.exe": program_pid(program.popen.pid), "wineserver": wineserver_pid(rig.prefix.path)}

        idle = cpu_over(pids, options.idle_secs)
        rows = [[name, "%.2f" % used, "%.2f%%" % (100 * used / options.idle_secs)] for name, used in idle.items()]

        os.kill(sim.popen.pid, signal.SIGKILL)
        sim.popen.wait(timeout=5)
        time.sleep(1.0)
        hung = cpu_over(pids, options.hang_up_secs)
        rows += [[name + " after hang-up", "%.2f" % used, "%.2f%%" % (100 * used / options.hang_up_secs)]
                 for name, used in hung.items()]
        print_table("CPU (utime + stime): %.0f s of link keeping, then %.0f s after the line hung up"
                    % (options.idle_secs, options.hang_up_secs), ["process", "CPU s", "of one core"], rows)
        if not program.running():
            print("bench: the program ended", flush=True)
            return 1
        return 0
    finally:
        rig.stop()


if __name__ == "__main__":
    sys.exit(main())
