"""What the benchmarks share: the rig built from the usual build outputs, and the Wine processes found in
/proc by their pid (never by name alone: other programs share the machine)."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO_ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(REPO_ROOT, "tests", "e2e"))
import harness  # noqa: E402


def add_rig_options(parser, workdir):
    parser.add_argument("--exe", default=os.path.join(REPO_ROOT, "build/windows/torva.exe"))
    parser.add_argument("--probe", default=os.path.join(REPO_ROOT, "build/windows/tests/e2e/torva_probe.exe"))
    parser.add_argument("--sim", default=os.path.join(REPO_ROOT, "build/host/tools/torva_sim"))
    parser.add_argument("--torvactl", default=os.path.join(REPO_ROOT, "build/package/cli/torvactl"))
    parser.add_argument("--workdir", default=os.path.join(REPO_ROOT, workdir))


def all_built(bench, *programs):
    """True when every program is there to run; says on stderr which are not."""
    missing = [path for path in programs if not os.access(path, os.X_OK)]
    for path in missing:
        print("%s: %s is not built" % (bench, path), file=sys.stderr)
    return not missing


def make_rig(options):
    return harness.Rig(options.exe, options.probe, options.sim, options.workdir,
                       os.path.join(options.workdir, "artifacts"), pool=options.workdir, slot="bench")


def proc_stat(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()


def cpu_secs(pid):
    fields = proc_stat(pid)
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cmdline(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def rss_kib(pid):
    """VmRSS in KiB, or None once the process is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def all_pids():
    return [int(entry) for entry in os.listdir("/proc") if entry.isdigit()]


def children_of(pid):
    found = []
    for other in all_pids():
        try:
            if int(proc_stat(other)[1]) == pid:
                found.append(other)
        except (OSError, IndexError):
            continue
    return found


def program_pid(started_pid):
    """The process among the one started and its descendants that runs torva.exe."""
    pending = [started_pid]
    while pending:
        pid = pending.pop(0)
        if "torva.exe" in cmdline(pid).lower() and rss_kib(pid):
            return pid
        pending.extend(children_of(pid))
    return started_pid


def wineserver_pid(prefix_path):
    """The Wine server of this prefix: it holds the window system's objects of every process in it."""
    wanted = ("WINEPREFIX=" + prefix_path).encode()
    for pid in all_pids():
        try:
            with open("/proc/%d/comm" % pid) as f:
                if not f.read().startswith("wineserver"):
                    continue
            with open("/proc/%d/environ" % pid, "rb") as f:
                if wanted in f.read().split(b"\0"):
                    return pid
        except OSError:
            continue
    return None
