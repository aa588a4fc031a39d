"""Runs torva.exe under Wine for a person: against torva_sim, or a real programming box (--device).

Called by ./run after it has installed and built what is needed. Shares the prefix, COM mapping and
process handling with the end-to-end tests (wine_rig.py beside this file).
"""

import argparse
import os
import stat
import sys
import time

import wine_rig
from wine_rig import REPO_ROOT, log


def default_home():
    data = os.environ.get("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"), ".local", "share")
    return os.path.join(data, "torva")


def parse_args(argv):
    parser = argparse.ArgumentParser(prog="./run", description=__doc__.split("\n")[0])
    parser.add_argument("--exe", default=os.path.join(REPO_ROOT, "build", "windows", "torva.exe"))
    parser.add_argument("--sim", default=os.path.join(REPO_ROOT, "build", "host", "tools", "torva_sim"))
    parser.add_argument("--device", help="a real programming box, e.g. /dev/ttyUSB0, instead of the simulator")
    parser.add_argument("--home", default=default_home(), help="where the Wine prefix and the COM link live")
    parser.add_argument("--no-window", action="store_true", help="only the simulator, for torvactl")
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


def choose_display():
    """(display, VNC server): the caller's display if it answers, with no server; otherwise a virtual one served
    over VNC."""
    name = os.environ.get("DISPLAY")
    if name:
        display = wine_rig.Display.existing(name)
        if display.answers():
            log("using the display %s" % name)
            return display, None
        log("DISPLAY=%s does not answer; starting a virtual display instead" % name)
    display = wine_rig.Display().start()
    return display, wine_rig.VncServer(display).start()


def run_simulator_only(options):
    """The simulated controller alone, on the link torvactl is told to use, until Ctrl-C."""
    os.makedirs(options.home, exist_ok=True)
    os.makedirs(options.artifacts, exist_ok=True)
    link = os.path.join(options.home, "tty-torva")
    wine_rig.remove_link(link)
    sim = wine_rig.Simulator(options.sim, options.artifacts, link, options.sim_args).start()
    log("simulator log %s, control socket %s" % (sim.log_path, sim.control_path))
    torvactl = os.path.relpath(os.path.join(REPO_ROOT, "build", "host", "cli", "torvactl"))
    log("try:  %s read --device %s" % (torvactl, link))
    log("      %s write --speed-nc 1800 --direction ccw --device %s" % (torvactl, link))
    log("running; press Ctrl-C to end")
    return sim.popen.wait()


def run(options):
    wine_rig.install_signal_handlers()
    if options.no_window:
        return run_simulator_only(options)
    if options.device:
        problem = device_problem(options.device)
        if problem:
            print("./run: %s" % problem, file=sys.stderr)
            return 2
    os.makedirs(options.home, exist_ok=True)
    os.makedirs(options.artifacts, exist_ok=True)
    link = os.path.join(options.home, "tty-torva")
    wine_rig.remove_link(link)

    display, vnc = choose_display()
    prefix = wine_rig.WinePrefix(os.path.join(options.home, "wineprefix"), display)
    prefix.ensure({wine_rig.COM_PORT: link})
    prefix.start_server()
    prefix.draw_own_frames(vnc is not None)
    prefix.list_box()

    if options.device:
        os.symlink(os.path.abspath(options.device), link)
        wine_rig.on_cleanup(lambda: wine_rig.remove_link(link))
        log("programming box %s as %s" % (options.device, wine_rig.COM_PORT))
        sim = None
    else:
        sim = wine_rig.Simulator(options.sim, options.artifacts, link, options.sim_args).start()
        log("simulator log %s, control socket %s" % (sim.log_path, sim.control_path))

    program = wine_rig.Program(prefix, options.exe, os.path.join(options.home, "workdir"))
    program.start()
    window = display.wait_window(wine_rig.WINDOW_TITLE, 60)
    time.sleep(1.0)  # let the first ticks paint
    shot = display.screenshot(os.path.join(options.artifacts, "window.png"), window)
    log("screenshot %s" % shot)
    if vnc:
        log("virtual display %s served by VNC on 127.0.0.1:%d (local connections only)" % (display.name, vnc.port))
        log("  password for this run:  %s   (made afresh each run; gone when it ends)" % vnc.password)
        log("  from this machine:  vncviewer 127.0.0.1:%d" % vnc.port)
        log("  from another one:   ssh -L %d:127.0.0.1:%d THIS_HOST, then vncviewer 127.0.0.1:%d"
            % (vnc.port, vnc.port, vnc.port))
    log("running; close the window or press Ctrl-C to end")
    code = program.popen.wait()
    log("program ended with exit code %d" % code)
    return code


def main(argv):
    options = parse_args(argv)
    try:
        return run(options)
    except wine_rig.HarnessError as error:
        print("./run: %s" % error, file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        log("interrupted; stopping")
        return 130
    finally:
        wine_rig.run_cleanups()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
