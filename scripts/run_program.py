"""Runs torva.exe under Wine for a person: against torva_sim, or a real programming box (--device).

Called by ./run after it has installed and built what is needed. Shares the prefix, COM mapping and
process handling with the end-to-end tests (tests/e2e/harness.py).
"""

import argparse
import os
import socket
import stat
import subprocess
import sys
import time

REPO_ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(REPO_ROOT, "tests", "e2e"))
import harness  # noqa: E402
from harness import log  # noqa: E402


def default_home():
    data = os.environ.get("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"), ".local", "share")
    return os.path.join(data, "torva")


def parse_args(argv):
    parser = argparse.ArgumentParser(prog="./run", description=__doc__.split("\n")[0])
    parser.add_argument("--exe", default=os.path.join(REPO_ROOT, "build", "windows", "torva.exe"))
    parser.add_argument("--sim", default=os.path.join(REPO_ROOT, "build", "host", "tools", "torva_sim"))
    parser.add_argument("--device", help="a real programming box, e.g. /dev/ttyUSB0, instead of the simulator")
    parser.add_argument("--home", default=default_home(), help="where the Wine prefix and the COM link live")
    parser.add_argument("--artifacts", default=os.path.join(REPO_ROOT, "build", "run-artifacts"),
                        help="screenshots and logs of this run")
    parser.add_argument("sim_args", nargs="*", help="options for torva_sim, after --")
    return parser.parse_args(argv)


def device_problem(path):
    """Why the device cannot serve as the programming box, or None."""
    if not os.path.exists(path):
        return "%s does not exist (is the programming box plugged in?)" % path
    if not stat.S_ISCHR(os.stat(path).st_mode):
        return "%s is not a serial device" % path
    if not os.access(path, os.R_OK | os.W_OK):
        return "%s cannot be read and written by this user (add yourself to the group 'dialout')" % path
    return None


def free_local_port(first=5950, last=5999):
    for port in range(first, last + 1):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
            try:
                probe.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise harness.HarnessError("no free TCP port between %d and %d on 127.0.0.1" % (first, last))


def start_vnc(display):
    """Serves the virtual display over VNC on 127.0.0.1 only; returns the port."""
    harness.require_tool("x11vnc")
    port = free_local_port()
    popen = subprocess.Popen(["x11vnc", "-display", display.name, "-localhost", "-rfbport", str(port),
                              "-forever", "-shared", "-nopw", "-quiet"],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             start_new_session=True)
    harness.on_cleanup(lambda: harness.stop_process(popen, "x11vnc"))

    def listening():
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as conn:
            return conn.connect_ex(("127.0.0.1", port)) == 0
    harness.wait_until(lambda: popen.poll() is not None or listening(), 15, what="x11vnc")
    if popen.poll() is not None:
        raise harness.HarnessError("x11vnc ended at once (exit %d)" % popen.returncode)
    return port


def choose_display():
    """The caller's display if it answers; otherwise a virtual one served over VNC."""
    name = os.environ.get("DISPLAY")
    if name:
        display = harness.Display.existing(name)
        if display.answers():
            log("using the display %s" % name)
            return display, None
        log("DISPLAY=%s does not answer; starting a virtual display instead" % name)
    display = harness.Display().start()
    port = start_vnc(display)
    return display, port


def run(options):
    harness.install_signal_handlers()
    if options.device:
        problem = device_problem(options.device)
        if problem:
            print("./run: %s" % problem, file=sys.stderr)
            return 2
    os.makedirs(options.home, exist_ok=True)
    os.makedirs(options.artifacts, exist_ok=True)
    link = os.path.join(options.home, "tty-torva")
    harness.remove_link(link)

    display, vnc_port = choose_display()
    prefix = harness.WinePrefix(os.path.join(options.home, "wineprefix"), display)
    prefix.ensure({harness.COM_PORT: link})
    prefix.start_server()
    prefix.draw_own_frames(vnc_port is not None)
    prefix.list_box()

    if options.device:
        os.symlink(os.path.abspath(options.device), link)
        harness.on_cleanup(lambda: harness.remove_link(link))
        log("programming box %s as %s" % (options.device, harness.COM_PORT))
        sim = None
    else:
        sim = harness.Simulator(options.sim, options.artifacts, link, options.sim_args).start()
        log("simulator log %s, control socket %s" % (sim.log_path, sim.control_path))

    program = harness.Program(prefix, options.exe, os.path.join(options.home, "workdir"))
    program.start()
    window = display.wait_window(harness.WINDOW_TITLE, 60)
    time.sleep(1.0)  # let the first ticks paint
    shot = display.screenshot(os.path.join(options.artifacts, "window.png"), window)
    log("screenshot %s" % shot)
    if vnc_port:
        log("virtual display %s served by VNC on 127.0.0.1:%d (local connections only)" % (display.name, vnc_port))
        log("  from this machine:  vncviewer 127.0.0.1:%d" % vnc_port)
        log("  from another one:   ssh -L %d:127.0.0.1:%d THIS_HOST, then vncviewer 127.0.0.1:%d"
            % (vnc_port, vnc_port, vnc_port))
    log("running; close the window or press Ctrl-C to end")
    code = program.popen.wait()
    log("program ended with exit code %d" % code)
    return code


def main(argv):
    options = parse_args(argv)
    try:
        return run(options)
    except harness.HarnessError as error:
        print("./run: %s" % error, file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        log("interrupted; stopping")
        return 130
    finally:
        harness.run_cleanups()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
