"""The rig's process handling, shared by its pieces: errors, the log line, the cleanup that runs at exit or on
a signal, stopping a process we started, waiting, running a command to its end.

Every process started by the rig gets its own session, so a Ctrl-C reaches only the Python process, which
then ends the others in order (by process id, never by name). Python standard library only.
"""

import atexit
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

REPO_ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))


class HarnessError(RuntimeError):
    pass


def log(message):
    print("[torva %s] %s" % (time.strftime("%H:%M:%S"), message), file=sys.stderr, flush=True)


_cleanups = []


def on_cleanup(action):
    """Registers an action to run at exit (also on SIGTERM/SIGINT/SIGHUP); returns a handle for forget()."""
    _cleanups.append(action)
    return action


def forget(action):
    if action in _cleanups:
        _cleanups.remove(action)


def run_cleanups():
    while _cleanups:
        action = _cleanups.pop()
        try:
            action()
        except Exception as error:  # keep going: the other processes must still be stopped
            log("cleanup failed: %r" % (error,))


def _exit_on_signal(signum, _frame):
    # Not an exception: unittest would count it as one test's error and go on with the next test.
    log("signal %d: stopping everything started here" % signum)
    run_cleanups()
    os._exit(128 + signum)


def install_signal_handlers():
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, _exit_on_signal)
    signal.signal(signal.SIGINT, signal.default_int_handler)


atexit.register(run_cleanups)


def stop_process(popen, name, grace=3.0):
    """Ends one process we started: SIGTERM, then SIGKILL after the grace period."""
    if popen is None or popen.poll() is not None:
        return
    try:
        popen.send_signal(signal.SIGTERM)
        popen.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        log("%s (pid %d) ignored SIGTERM; killing" % (name, popen.pid))
        popen.kill()
        popen.wait(timeout=grace)
    except ProcessLookupError:
        pass


def take_line_priority(pid=0):
    """A process (this one by default, and what it starts from then on) at a line's priority, nice 0, where
    the system allows it. ./test runs the host tests niced beside the Wine suites, which then take nearly
    all the CPU: a test that checks one of the program's own time limits would otherwise measure the nice."""
    _take_priority(pid, 0)


def take_controller_priority(pid):
    """The simulator above the machine's other work, nice -10, where the system allows it: it stands for a
    controller, a device of its own. Its "ok" to a "*stop" comes about 190 ms after the "*stop" is written
    and is counted missing after three 100 ms reads, so more than about 110 ms of lateness reads as a unit
    leaving; at nice 0, in ./test's first minutes beside the Wine suites, a "*stop" was once counted so."""
    _take_priority(pid, -10)


def _take_priority(pid, nice):
    try:
        os.setpriority(os.PRIO_PROCESS, pid, nice)
    except PermissionError:
        pass


def wait_until(predicate, timeout, interval=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise HarnessError("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def run_captured(command, env, timeout, cwd=None):
    """Runs a command and returns (exit code, stdout, stderr).

    Output goes through temporary files, not pipes: the Wine services that the first Wine program of a
    server starts inherit its output handles and live on, so reading a pipe to its end would hang."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        popen = subprocess.Popen(command, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                 start_new_session=True)
        try:
            code = popen.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            popen.kill()
            popen.wait()
            raise HarnessError("%s timed out after %d s" % (" ".join(command), timeout))
        out.seek(0)
        err.seek(0)
        decode = lambda data: data.decode(errors="replace").replace("\r\n", "\n")
        return code, decode(out.read()), decode(err.read())


def require_tool(name):
    path = shutil.which(name)
    if path is None:
        raise HarnessError("%s not found; run scripts/packages.sh (./test or ./run installs it)" % name)
    return path

