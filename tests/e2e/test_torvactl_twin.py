"""torvactl as the window's twin, against the paced simulator: torvactl.exe under Wine and the native build
print the same and put the same commands on the wire, and both put the window's own commands on the wire,
in its order and at its pace, for the same inputs. Their SHA-256 (Windows' BCrypt, OpenSSL's libcrypto) hashes
the same: each one's audit log carries the same recipe and verifies under the other."""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from technician import Technician, after_next_reply, is_setting, settings_of  # noqa: E402
from harness import COM_PORT  # noqa: E402
from torva_facts import BYTE_SECS, READ_QUERIES, STOP, TICK_SECS  # noqa: E402

RIG = None
NATIVE = None
EXE = None

SIM_ARGS = ("--speed-nc", "1800", "--speed-p", "650", "--mode", "78", "--id", "TV-7007")


def run_native(*args):
    done = subprocess.run([NATIVE] + list(args) + ["--device", RIG.link], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=120)
    return done.returncode, done.stdout, done.stderr


def run_exe(*args):
    return harness.run_captured(["wine", EXE] + list(args) + ["--device", COM_PORT], RIG.prefix.env(), 120)


def verify_native(*args):
    done = subprocess.run([NATIVE, "verify"] + list(args), stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=120)
    return done.returncode, done.stdout, done.stderr


def verify_exe(*args):
    return harness.run_captured(["wine", EXE, "verify"] + list(args), RIG.prefix.env(), 120)


def windows_path(path):
    """The path as torvactl.exe names it: Wine's Z: is the Linux root."""
    return "Z:" + path.replace("/", "\\")


def read_part(commands):
    """[(t, command)] of a read-back: "Read motor"'s "*stop" and the seven queries."""
    texts = [c for _, c in commands]
    first = texts.index(READ_QUERIES[0])
    return commands[first - 1:first + len(READ_QUERIES)]


def send_part(commands):
    """[(t, command)] of "Send to motor": its "*stop" and the settings after it."""
    first = next(i for i, (_, c) in enumerate(commands) if is_setting(c))
    return commands[first - 1:first] + [(t, c) for t, c in commands[first:] if is_setting(c)]


def gaps(timed):
    return [b[0] - a[0] for a, b in zip(timed, timed[1:])]


class TwinTests(unittest.TestCase):
    def tearDown(self):
        RIG.stop_program()
        RIG.stop_sim()

    def assert_same_pace(self, window, torvactl, tick):
        self.assertEqual([c for _, c in torvactl], [c for _, c in window])
        for (command, window_gap, torvactl_gap) in zip([c for _, c in window[1:]], gaps(window), gaps(torvactl)):
            self.assertLessEqual(abs(torvactl_gap - window_gap), tick + 2 * BYTE_SECS,
                                 "%s: %.3f s after the one before, the window's %.3f s (tick %.3f s)"
                                 % (command, torvactl_gap, window_gap, tick))

    def test_the_exe_prints_and_sends_as_the_native_build(self):
        results = {}
        for name, run in (("native", run_native), ("exe", run_exe)):
            sim = RIG.start_sim("twin-" + name, *SIM_ARGS)
            code, reading, err = run("read", "--json")
            self.assertEqual(code, 0, "%s: %s" % (name, err))
            code, table, err = run("write", "--speed-n", "2100", "--direction", "ccw", "--reversing", "cont-n")
            self.assertEqual(code, 0, "%s: %s" % (name, err))
            without_cadence = [c for _, c in sim.commands() if c != STOP]
            results[name] = (json.loads(reading), table, without_cadence, sim.state()["speed_n"])
            RIG.stop_sim()
        self.assertEqual(results["exe"], results["native"])
        self.assertEqual(results["native"][0]["idnum"], "TV-7007")

    def test_the_exe_chains_and_verifies_its_log_as_the_native_build(self):
        folder = tempfile.mkdtemp(prefix="twin-chain-")
        self.addCleanup(shutil.rmtree, folder, True)
        golden = os.path.join(folder, "golden.json")
        with open(golden, "w") as f:
            json.dump({"speed_nc": 1600, "speed_n": 1700, "speed_p": 1800, "direction": "ccw", "reversing": "timed-n"},
                      f)
        with open(golden, "rb") as f:
            recipe = hashlib.sha256(f.read()).hexdigest()
        logs = {"native": os.path.join(folder, "native.jsonl"), "exe": os.path.join(folder, "exe.jsonl")}
        heads = {}
        for name, run, named in (("native", run_native, str), ("exe", run_exe, windows_path)):
            RIG.start_sim("twin-chain-" + name, *SIM_ARGS)
            code, out, err = run("station", "--from", named(golden), "--log", named(logs[name]), "--count", "1",
                                 "--order", "WO-7")
            self.assertEqual(code, 0, "%s: %s" % (name, err))
            RIG.stop_sim()
            with open(logs[name], "rb") as f:
                line = f.read()
            self.assertEqual(json.loads(line)["recipe"], recipe, name)
            heads[name] = hashlib.sha256(line).hexdigest()
            self.assertEqual(out.splitlines()[-1].strip(), "station: log head " + heads[name], name)

        # Each program verifies both logs, each with its own head; then one byte changed.
        for name, log in logs.items():
            with open(log, "rb") as f:
                first = f.read()
            with open(log, "ab") as f:
                f.write(first.replace(b'"seq": 1, "prev": null', b'"seq": 2, "prev": "%s"' % heads[name].encode()))
            with open(log, "rb") as f:
                whole_head = hashlib.sha256(f.read().splitlines(keepends=True)[-1]).hexdigest()
            verdicts = {}
            for program, verify, named in (("native", verify_native, str), ("exe", verify_exe, windows_path)):
                code, out, err = verify(named(log), "--head", heads[name], "--json")
                self.assertEqual(code, 0, "%s verifying %s's log: %s%s" % (program, name, out, err))
                verdict = json.loads(out)["logs"][0]
                del verdict["log"]
                verdicts[program] = verdict
            self.assertEqual(verdicts["exe"], verdicts["native"], name)
            self.assertEqual((verdicts["native"]["records"], verdicts["native"]["head"]), (2, whole_head))
            with open(log, "r+b") as f:
                f.seek(first.index(b"WO-7") + 3)
                f.write(b"8")
            self.assertEqual(verify_native(log)[0], 1)
            self.assertEqual(verify_exe(windows_path(log))[0], 1)

    def test_torvactl_sends_the_windows_commands_at_its_pace(self):
        # The window: "Read motor", then "Send to motor" with what it read.
        sim = RIG.start_sim("window", *SIM_ARGS)
        RIG.prefix.list_box()
        RIG.start_program("window")
        tech = Technician(RIG)
        sim.wait_commands(lambda c: len(harness.times_of(c, STOP)) >= 2, 60, what="link running")
        after_next_reply(sim)
        tech.press_read()
        sim.wait_commands(lambda c: READ_QUERIES[-1] in [x for _, x in c], 30, what="the last query")
        time.sleep(1.5)
        after_next_reply(sim)
        tech.press_send()
        sim.wait_commands(lambda c: len(settings_of(c)) >= 5, 30, what="the settings")
        window_log = sim.commands()
        # The window's tick under Wine, from its link checks while idle: every tenth tick when answered.
        idle_stops = [t for t, c in window_log if c == STOP and t < read_part(window_log)[0][0]]
        tick = max(TICK_SECS, harness.median(gaps([(t, "") for t in idle_stops])) / 10) if len(idle_stops) > 2 \
            else 1.5 * TICK_SECS
        RIG.stop_program()

        sim = RIG.start_sim("torvactl", *SIM_ARGS)
        code, reading, err = run_native("read", "--json")
        self.assertEqual(code, 0, err)
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as golden:
            golden.write(reading)
        self.addCleanup(os.unlink, golden.name)
        code, _, err = run_native("write", "--from", golden.name, "--no-verify")
        self.assertEqual(code, 0, err)
        torvactl_log = sim.commands()

        self.assertEqual([c for _, c in torvactl_log[:3]], [c for _, c in window_log[:3]], "the start-up")
        self.assert_same_pace(read_part(window_log), read_part(torvactl_log), tick)
        self.assert_same_pace(send_part(window_log), send_part(torvactl_log), tick)
        self.assertEqual(len(send_part(torvactl_log)), 6)

    def test_the_exe_refuses_to_publish_before_opening_the_port(self):
        # Debian has no MinGW-w64 build of the MQTT client: the exe says so rather than run without it.
        sim = RIG.start_sim("no-broker", *SIM_ARGS)
        with tempfile.TemporaryDirectory() as folder:
            golden = os.path.join(folder, "golden.json")
            with open(golden, "w") as f:
                json.dump({"speed_nc": 1600, "speed_n": 1700, "speed_p": 1800, "direction": "ccw",
                           "reversing": "timed-n"}, f)
            log = os.path.join(folder, "audit.jsonl")
            for args in (["station", "--from", golden, "--log", log, "--device", COM_PORT, "--publish",
                          "mqtt://127.0.0.1/plant"],
                         ["collect", "mqtt://127.0.0.1/plant", "--log", log]):
                code, _, err = harness.run_captured(["wine", EXE] + args, RIG.prefix.env(), 120)
                self.assertEqual(code, 2, err)
                self.assertIn("torvactl: this build cannot publish", err)
            self.assertFalse(os.path.exists(log))
        self.assertEqual(sim.commands(), [])


class StatusServerTests(unittest.TestCase):
    def tearDown(self):
        RIG.stop_sim()

    def test_the_exe_refuses_listen_before_any_port(self):
        # Debian's HTTP library is a Linux one: torvactl.exe has no status server, and says so.
        sim = RIG.start_sim("listen", *SIM_ARGS)
        folder = tempfile.mkdtemp(prefix="torvactl-listen-")
        golden, log = os.path.join(folder, "golden.json"), os.path.join(folder, "audit.jsonl")
        with open(golden, "w") as f:
            json.dump({"speed_nc": 1600, "speed_n": 1700, "speed_p": 1800, "direction": "ccw",
                       "reversing": "timed-n"}, f)
        code, _, err = run_exe("station", "--from", "Z:" + golden, "--log", "Z:" + log, "--listen", "9100")
        self.assertEqual(code, 2, err)
        self.assertIn("--listen cannot be served: this build of torvactl has no HTTP server: its HTTP library, "
                      "cpp-httplib as Debian ships it, is a Linux library only", err)
        self.assertFalse(os.path.exists(log))
        self.assertEqual(sim.commands(), [])
        os.unlink(golden)
        os.rmdir(folder)


def take_own_options():
    """--torvactl-native PATH --torvactl-exe PATH, taken out before the harness reads the rest."""
    global NATIVE, EXE
    for option in ("--torvactl-native", "--torvactl-exe"):
        at = sys.argv.index(option)
        value = sys.argv[at + 1]
        del sys.argv[at:at + 2]
        if option == "--torvactl-native":
            NATIVE = value
        else:
            EXE = value


if __name__ == "__main__":
    take_own_options()
    harness.suite_main()
