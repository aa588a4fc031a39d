"""One program's run measured from outside: wall time, CPU seconds and peak resident memory.

The peak is VmHWM read from /proc while the program runs, not wait4's ru_maxrss: a child started from Python
keeps the size of the Python process it was forked from as its peak, so ru_maxrss shows Python, not the
program."""

import os
import subprocess
import time

POLL_SECS = 0.01


def vm_hwm_kib(pid):
    """The process's peak resident KiB so far; None once it has gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except (OSError, ValueError):
        pass
    return None


def run_measured(command, **popen_options):
    """(exit code, wall seconds, CPU seconds, peak resident KiB) of one run of command."""
    started = time.monotonic()
    popen = subprocess.Popen(command, stdin=subprocess.DEVNULL, **popen_options)
    peak = 0
    while True:
        pid, status, usage = os.wait4(popen.pid, os.WNOHANG)
        if pid == popen.pid:
            break
        peak = max(peak, vm_hwm_kib(popen.pid) or 0)
        time.sleep(POLL_SECS)
    popen.returncode = os.waitstatus_to_exitcode(status)
    return popen.returncode, time.monotonic() - started, usage.ru_utime + usage.ru_stime, peak
