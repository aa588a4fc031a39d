#!/usr/bin/env python3
"""A collector after a night away: twenty stations' records waiting in its session at a mosquitto of its own, and
the release build's `torvactl collect` started to take them in; then the same over a central log of a million
records. Prints the backlog's time from the collector's start to the last record synced, records and syncs per
second, CPU, peak memory and the time to be ready to collect, against the targets. Never fails on a figure; exit 1
only when the rig breaks.

Each station's records are chained as a station writes them (station_log.py, a seed per station). The collector
is started once to make its session and stopped; the backlog is published at QoS 1 with mosquitto_pub, one per
station; then the collector is started again. The last record synced is seen as the collector's last word,
PREFIX/STATION/collected, which it publishes only after the sync; its syncs are counted by strace.

    collect_bench.py [--stations 20] [--backlog 5000] [--held 50000] [--inflight 0] [--autosave 60]
                     [--torvactl PATH] [--workdir DIR]
"""

import argparse
import datetime
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time

from bench_rig import REPO_ROOT, cpu_secs
import peak_memory
import station_log

sys.path.insert(0, os.path.join(REPO_ROOT, "tests", "broker"))
from broker_fixture import Broker  # noqa: E402

PREFIX = "bench/night"
CLIENT = "bench-central"
START = datetime.datetime(2026, 12, 12, 6)
# Each wait's limit: a rig that stops moving is a broken rig, not a figure.
STEP_SECONDS = 600


class RigBroken(RuntimeError):
    pass


def station_name(index):
    return "line-%02d" % (index + 1)


def write_logs(folder, stations, held, backlog):
    """central.jsonl with `held` records of each station, taken in turn as a collector files them, and each
    station's next `backlog` records in STATION.backlog, one record a line as mosquitto_pub -l sends them."""
    chains = [station_log.chained_lines(held + backlog, index + 1, START, station_name(index))
              for index in range(stations)]
    central = os.path.join(folder, "central.jsonl")
    with open(central, "wb") as out:
        for _ in range(held):
            for chain in chains:
                out.write(next(chain))
    for index, chain in enumerate(chains):
        with open(os.path.join(folder, station_name(index) + ".backlog"), "wb") as out:
            for _ in range(backlog):
                out.write(next(chain))
    return central


class Words:
    """The collector's words as mosquitto_sub sees them: the last seq of each station, and when it came."""

    def __init__(self, broker, want):
        self.want = want
        self.seqs = {}
        self.last = None
        self.done = threading.Event()
        self.popen = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1", "-v",
                                       "-t", "%s/+/collected" % PREFIX], stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        for line in self.popen.stdout:
            topic, _, payload = line.decode(errors="replace").rstrip("\n").partition(" ")
            try:
                self.seqs[topic.split("/")[-2]] = json.loads(payload)["seq"]
            except (ValueError, KeyError, IndexError):
                continue
            if all(self.seqs.get(name) == seq for name, seq in self.want.items()):
                self.last = time.monotonic()
                self.done.set()

    def stop(self):
        if self.popen.poll() is None:
            self.popen.terminate()
            self.popen.wait(timeout=10)


class NotifySocket:
    """The service manager's socket, as systemd gives it (NOTIFY_SOCKET): when READY=1 came."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "notify.sock")
        if os.path.exists(self.path):
            os.unlink(self.path)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        self.ready = None
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        while self.ready is None:
            try:
                message = self.sock.recv(4096)
            except OSError:
                return
            if b"READY=1" in message.split(b"\n"):
                self.ready = time.monotonic()

    def close(self):
        self.sock.close()


def wait(predicate, what, timeout=STEP_SECONDS):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise RigBroken("no %s within %d s" % (what, timeout))
        time.sleep(0.05)


def make_session(options, folder, broker, central):
    """The collector once, so the broker keeps a session for it; stopped once it has subscribed."""
    subscribed = broker.said(" %s/+/records" % PREFIX)
    with open(os.path.join(folder, "first-collect.err"), "wb") as err:
        popen = subprocess.Popen([options.torvactl, "collect", "%s/%s" % (broker.url_base, PREFIX), "--log", central,
                                  "--id", CLIENT], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        try:
            wait(lambda: broker.said(" %s/+/records" % PREFIX) > subscribed or popen.poll() is not None,
                 "subscription of the collector")
        finally:
            popen.terminate()
            code = popen.wait(timeout=STEP_SECONDS)
    if code != 0:
        raise RigBroken("the first collector ended with %d; see %s" % (code, err.name))


def publish_backlog(folder, broker, stations):
    """Each station's backlog at QoS 1 through a mosquitto_pub of its own, all at once; the seconds it took."""
    started = time.monotonic()
    publishers = []
    for index in range(stations):
        with open(os.path.join(folder, station_name(index) + ".backlog"), "rb") as lines:
            publishers.append(subprocess.Popen(
                ["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1", "-i",
                 "bench-" + station_name(index), "-t", "%s/%s/records" % (PREFIX, station_name(index)), "-l"],
                stdin=lines, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE))
    for publisher in publishers:
        _, err = publisher.communicate(timeout=STEP_SECONDS)
        if publisher.returncode != 0:
            raise RigBroken("mosquitto_pub ended with %d: %s" % (publisher.returncode, err.decode(errors="replace")))
    return time.monotonic() - started


def syncs_counted(path):
    """The calls of fsync and fdatasync in strace -c's table, and their seconds."""
    calls, seconds = 0, 0.0
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 5 and fields[-1] in ("fsync", "fdatasync"):
                calls += int(fields[3])
                seconds += float(fields[1])
    return calls, seconds


def traced_child(tracer, program):
    """The process strace runs program in (strace forks other children of its own to try the kernel)."""
    path = "/proc/%d/task/%d/children" % (tracer.pid, tracer.pid)

    def running_program():
        try:
            with open(path) as f:
                children = [int(pid) for pid in f.read().split()]
        except OSError:
            return None
        for pid in children:
            try:
                if os.path.samefile("/proc/%d/exe" % pid, program):
                    return pid
            except OSError:
                continue
        return None
    wait(lambda: running_program() or tracer.poll() is not None, "the collector under strace", 10)
    return running_program()


def collect_backlog(options, folder, broker, central, want):
    """The collector started again over central with the backlog waiting: its figures, as a dict."""
    notify = NotifySocket(folder)
    words = Words(broker, want)
    counted = os.path.join(folder, "syncs.txt")
    err = open(os.path.join(folder, "collect.err"), "wb")
    out = open(os.path.join(folder, "collect.out"), "wb")
    started = time.monotonic()
    tracer = subprocess.Popen(["strace", "--seccomp-bpf", "-f", "-qq", "-w", "-c", "-o", counted, "-e",
                               "trace=fsync,fdatasync", options.torvactl, "collect",
                               "%s/%s" % (broker.url_base, PREFIX), "--log", central, "--id", CLIENT],
                              stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                              env=dict(os.environ, NOTIFY_SOCKET=notify.path))
    try:
        collector = traced_child(tracer, options.torvactl)
        if collector is None:
            raise RigBroken("the collector did not start; see %s" % err.name)
        if not words.done.wait(STEP_SECONDS):
            raise RigBroken("the collector's words stopped at %s; see %s" % (words.seqs, err.name))
        figures = {"ready": notify.ready - started if notify.ready else None, "written": words.last - started,
                   "cpu": cpu_secs(collector), "peak_mib": (peak_memory.vm_hwm_kib(collector) or 0) / 1024}
        os.kill(collector, 15)
        code = tracer.wait(timeout=STEP_SECONDS)
    finally:
        if tracer.poll() is None:
            tracer.kill()
            tracer.wait()
        words.stop()
        notify.close()
        err.close()
        out.close()
    if code != 0:
        raise RigBroken("the collector ended with %d; see %s" % (code, err.name))
    figures["syncs"], figures["sync_seconds"] = syncs_counted(counted)
    with open(out.name) as f:
        figures["summary"] = f.read().strip()
    return figures


def night(options, folder, held):
    """One run: the central log holding `held` records of each station, the backlog after them."""
    os.makedirs(folder)
    started = time.monotonic()
    central = write_logs(folder, options.stations, held, options.backlog)
    generated = time.monotonic() - started
    extra = ["max_inflight_messages %d" % options.inflight]
    broker = Broker(os.path.join(folder, "broker"), autosave=options.autosave, extra=extra,
                    log_types=("error", "warning", "notice", "subscribe")).start()
    try:
        make_session(options, folder, broker, central)
        published = publish_backlog(folder, broker, options.stations)
        broker_peak = (peak_memory.vm_hwm_kib(broker.popen.pid) or 0) / 1024
        want = {station_name(index): held + options.backlog for index in range(options.stations)}
        broker_cpu = cpu_secs(broker.popen.pid)
        figures = collect_backlog(options, folder, broker, central, want)
        broker_cpu = cpu_secs(broker.popen.pid) - broker_cpu
    finally:
        broker.stop()
    figures.update({"generated": generated, "published": published, "broker_peak_mib": broker_peak,
                    "broker_cpu": broker_cpu})
    return figures


def print_night(title, figures, records, options):
    written = figures["written"]
    print("\n%s" % title)
    print("  backlog published in %.1f s by %d mosquitto_pub; the broker's peak memory %.0f MiB (records generated "
          "in %.0f s)" % (figures["published"], options.stations, figures["broker_peak_mib"], figures["generated"]))
    if figures["ready"] is not None:
        print("  ready to collect (READY=1) %.2f s after its start (target under 5 s)" % figures["ready"])
    print("  %d records written %.1f s after its start (target under 30 s): %.0f records/s" %
          (records, written, records / written))
    print("  %d syncs, %.1f a second, %.1f records each; %.1f s in them" %
          (figures["syncs"], figures["syncs"] / written, records / max(figures["syncs"], 1), figures["sync_seconds"]))
    print("  CPU %.1f s (%.0f %% of a core), the broker's meanwhile %.1f s; peak memory %.1f MiB (target under "
          "64 MiB)" % (figures["cpu"], 100 * figures["cpu"] / written, figures["broker_cpu"], figures["peak_mib"]))
    print("  %s" % figures["summary"])
    appended = re.search(r"collect: (\d+) records appended", figures["summary"])
    if not appended or int(appended.group(1)) != records:
        print("  WARNING: %d records were published" % records)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--stations", type=int, default=20)
    parser.add_argument("--backlog", type=int, default=5000, help="records of each station waiting")
    parser.add_argument("--held", type=int, default=50000,
                        help="records of each station in the central log of the second run")
    parser.add_argument("--inflight", type=int, default=0, help="the broker's max_inflight_messages (0: none)")
    parser.add_argument("--autosave", type=int, default=60, help="the broker's autosave_interval")
    parser.add_argument("--torvactl", default=os.path.join(REPO_ROOT, "build/package/cli/torvactl"))
    parser.add_argument("--workdir", default=os.path.join(REPO_ROOT, "build/bench-collect"))
    options = parser.parse_args()
    for tool in ("mosquitto", "mosquitto_pub", "mosquitto_sub", "strace"):
        if not shutil.which(tool):
            print("collect_bench: %s is not installed" % tool, file=sys.stderr)
            return 1
    if not os.access(options.torvactl, os.X_OK):
        print("collect_bench: %s is not built" % options.torvactl, file=sys.stderr)
        return 1
    shutil.rmtree(options.workdir, ignore_errors=True)
    os.makedirs(options.workdir)
    records = options.stations * options.backlog
    print("\nA collector after a night away (torvactl release build, mosquitto on 127.0.0.1 with "
          "max_inflight_messages %d)" % options.inflight)
    try:
        for title, name, held in (
                ("%d stations' %d records waiting, an empty central log" % (options.stations, records), "night", 0),
                ("the same over a central log of %d records" % (options.stations * options.held), "million",
                 options.held)):
            figures = night(options, os.path.join(options.workdir, name), held)
            print_night(title, figures, records, options)
            shutil.rmtree(os.path.join(options.workdir, name), ignore_errors=True)
    except (RigBroken, OSError, subprocess.SubprocessError) as error:
        print("collect_bench: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
