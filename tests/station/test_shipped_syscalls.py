#!/usr/bin/env python3
"""torvactl as the package ships it under strace, against the service units' system call filters: systemd is
not PID 1 here, so a call a unit's filter refuses would otherwise first fail (with EPERM) in a plant.

    test_shipped_syscalls.py --torvactl build/package/cli/torvactl --sim PATH [unittest arguments]
"""

import os
import re
import signal
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from test_service import Broker, ServiceTestCase, fixture, wine_rig  # noqa: E402


def read_text(path):
    with open(path) as f:
        return f.read()


def unit_file(name):
    return os.path.join(HERE, "..", "..", "cmake", "deb", name)


def syscalls_of(group, cache={}):
    """The system calls systemd-analyze names for a group, its groups' too."""
    if group not in cache:
        listed = subprocess.run(["systemd-analyze", "syscall-filter", group], capture_output=True, text=True,
                                check=True).stdout.splitlines()[1:]
        names = set()
        for name in (line.strip() for line in listed):
            if name.startswith("@"):
                names |= syscalls_of(name)
            elif name and not name.startswith("#"):
                names.add(name)
        cache[group] = names
    return cache[group]


def unit_allows(unit):
    """The system calls a unit's SystemCallFilter= lines leave it: the first line's allow list, then each later
    line taking away (~) or adding to it, as systemd reads them."""
    allowed = None
    with open(unit_file(unit)) as f:
        for line in f:
            if not line.startswith("SystemCallFilter="):
                continue
            words = line.split("=", 1)[1].strip()
            taking = words.startswith("~")
            named = set().union(*(syscalls_of(w) if w.startswith("@") else {w} for w in words.lstrip("~").split()))
            allowed = named if allowed is None else allowed - named if taking else allowed | named
    return allowed


def unit_families(unit):
    """The socket families a unit's RestrictAddressFamilies= lets through."""
    with open(unit_file(unit)) as f:
        return {family for line in f if line.startswith("RestrictAddressFamilies=")
                for family in line.split("=", 1)[1].split()}


class ShippedSyscallTests(ServiceTestCase):
    """torvactl as the package ships it (--torvactl build/package/cli/torvactl) under strace: each system call
    a station serving a box, its status and a broker makes, and a collector serving its own, and each socket's
    family, is one its unit lets through. One it does not would fail under systemd alone, where no test runs."""

    def traced(self, name, command, env):
        trace = os.path.join(self.dir, name + ".strace")
        tracer = self.start(["strace", "-f", "-qq", "-o", trace] + command, env, stderr=subprocess.DEVNULL)
        children = "/proc/%d/task/%d/children" % (tracer.pid, tracer.pid)
        # strace holds fatal signals back from itself while it traces a program it started: the program is
        # stopped by its own pid.
        traced_pid = int(wine_rig.wait_until(lambda: read_text(children).split(), 10, what="the traced")[0])
        return tracer, traced_pid, trace

    def calls(self, trace):
        """The system calls in the trace, and the families of the sockets it made."""
        with open(trace) as f:
            lines = f.read().splitlines()
        calls = {m.group(1) for m in (re.match(r"^\d+ +(?:<\.\.\. )?([a-z_0-9]+)[( ]", line) for line in lines) if m}
        families = {m.group(1) for m in (re.search(r" socket\((AF_[A-Z0-9]+)", line) for line in lines) if m}
        return calls, families

    def test_every_call_a_station_and_a_collector_make_is_one_their_units_allow(self):
        # strace stops the traced at each of its thousands of calls and runs itself: at the host tests' nice,
        # beside the Wine suites' busy CPU, each stop waits for a slice, and no unit is programmed for minutes.
        # What is checked is which calls are made, not how soon, so the traced take a line's priority.
        fixture.take_line_priority()
        sim = self.sim(0)
        broker = Broker(os.path.join(self.dir, "broker")).start()
        self.addCleanup(broker.stop)
        central = os.path.join(self.dir, "central.jsonl")
        url = broker.url_base + "/plant"
        env = self.manager.environment()
        runs = {"torva-station@.service": self.traced("station", self.station_command(
                    sim.link, listen=fixture.free_port()) + ["--publish", url], env),
                "torva-collect@.service": self.traced("collect", [fixture.TORVACTL, "collect", url, "--log",
                                                                  central, "--listen",
                                                                  str(fixture.free_port())], env)}
        wine_rig.wait_until(lambda: fixture.audit_records(central), 120, what="a record through the broker")
        for unit, (tracer, traced_pid, trace) in sorted(runs.items()):
            os.kill(traced_pid, signal.SIGTERM)
            tracer.communicate(timeout=60)
            with self.subTest(unit=unit):
                calls, families = self.calls(trace)
                self.assertGreater(len(calls), 20, "strace saw next to nothing")
                self.assertEqual(sorted(calls - unit_allows(unit)), [])
                self.assertEqual(sorted(families - unit_families(unit)), [])


if __name__ == "__main__":
    fixture.main()
