#!/usr/bin/env python3
"""torvactl's bash completion, driven as bash drives it: the script sourced into a plain bash, COMP_WORDS and
COMP_CWORD set, the function called, COMPREPLY read back.

    test_completion.py --script cmake/deb/torvactl.bash-completion
"""

import argparse
import os
import shlex
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None

COMMON = ["--device", "--help", "--quiet", "--timeout", "--trace"]

# (command line typed so far, the last word being completed, and what COMPREPLY must hold)
CASES = [
    (["torvactl", ""], ["collect", "ports", "read", "report", "station", "verify", "write"]),
    (["torvactl", "re"], ["read", "report"]),
    (["torvactl", "-"], ["--help", "--version"]),
    (["torvactl", "--quiet", "st"], ["station"]),
    (["torvactl", "read", "-"], sorted(["--json"] + COMMON)),
    (["torvactl", "write", "--speed-"], ["--speed-n", "--speed-nc", "--speed-p"]),
    (["torvactl", "station", "--"], sorted(["--config", "--check", "--from", "--log", "--station", "--order", "--lot",
                                            "--operator", "--count", "--expect-recipe", "--listen", "--mqtt-ca",
                                            "--mqtt-cert", "--mqtt-key", "--mqtt-user", "--publish"] + COMMON)),
    (["torvactl", "report", "--"], ["--csv", "--device", "--help", "--html", "--json", "--lot", "--order", "--since",
                                    "--until"]),
    (["torvactl", "verify", "--"], ["--against", "--head", "--help", "--json"]),
    (["torvactl", "verify", "a"], ["audit.jsonl"]),
    (["torvactl", "verify", "--against", "a"], ["audit.jsonl"]),
    (["torvactl", "collect", "--"], ["--check", "--config", "--help", "--id", "--listen", "--log", "--mqtt-ca",
                                     "--mqtt-cert", "--mqtt-key", "--mqtt-user"]),
    (["torvactl", "station", "--config", "g"], ["golden.json"]),
    (["torvactl", "collect", "--mqtt-ca", "g"], ["golden.json"]),
    (["torvactl", "station", "--mqtt-key", "g"], ["golden.json"]),
    # An option's value is no command, nor a file to offer.
    (["torvactl", "station", "--order", ""], []),
    (["torvactl", "station", "--listen", ""], []),
    (["torvactl", "station", "--publish", ""], []),
    (["torvactl", "verify", "--head", "0", "--j"], ["--json"]),
    (["torvactl", "ports", "--"], sorted(["--details"] + COMMON)),
    # An option's value is not the command: "read" here is a file name.
    (["torvactl", "--trace", "read", "w"], ["write"]),
    (["torvactl", "write", "--direction", ""], ["ccw", "cw"]),
    (["torvactl", "write", "--reversing", "t"], ["timed-n", "timed-nc"]),
    (["torvactl", "write", "--reversing", "=", "c"], ["cont-n"]),
    (["torvactl", "write", "--direction", "="], ["ccw", "cw"]),
    (["torvactl", "write", "--speed-nc", ""], []),
    (["torvactl", "write", "--from", "gol"], ["golden.json"]),
    (["torvactl", "station", "--log", "a"], ["audit.jsonl"]),
    (["torvactl", "read", "--trace", "s"], ["sub"]),
    (["torvactl", "report", "audit.jsonl", "--html", "g"], ["golden.json"]),
    (["torvactl", "report", ""], ["audit.jsonl", "golden.json", "sub"]),
    (["torvactl", "read", "--device", ""], ["DEV/by-id/usb-Silabs_CP2102-if00", "DEV/by-path/pci-0:2:1.0-port0",
                                            "DEV/ttyACM0", "DEV/ttyUSB0", "DEV/ttyUSB1"]),
    (["torvactl", "station", "--device", "DEV/ttyU"], ["DEV/ttyUSB0", "DEV/ttyUSB1"]),
    (["torvactl", "--device", "=", "DEV/ttyA"], ["DEV/ttyACM0"]),
    (["torvactl", "--device=DEV/ttyUSB0", "read", "--j"], ["--json"]),
]


def complete(words, folder):
    """COMPREPLY for the words typed, the last one being completed, in folder/work with the devices in
    folder/dev ("DEV" in the words and the answer)."""
    devices = os.path.join(folder, "dev")
    program = "\n".join([
        "source %s" % shlex.quote(SCRIPT),
        "_torvactl_serial_patterns=(%s)" % " ".join(shlex.quote(os.path.join(devices, p))
                                                     for p in ("by-id/*", "by-path/*", "ttyUSB*", "ttyACM*")),
        "COMP_WORDS=(%s)" % " ".join(shlex.quote(w.replace("DEV", devices)) for w in words),
        "COMP_CWORD=%d" % (len(words) - 1),
        "_torvactl",
        'printf "%s\\n" "${COMPREPLY[@]}"',
    ])
    result = subprocess.run(["bash", "--norc", "--noprofile", "-c", program], cwd=os.path.join(folder, "work"), capture_output=True,
                            text=True, check=True)
    if result.stderr:
        raise AssertionError("bash said: " + result.stderr)
    return sorted(line.replace(devices, "DEV") for line in result.stdout.splitlines() if line)


class CompletionTests(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        root = self.folder.name
        for name in ("work/sub", "dev/by-id", "dev/by-path"):
            os.makedirs(os.path.join(root, name))
        for name in ("golden.json", "audit.jsonl"):
            open(os.path.join(root, "work", name), "w").close()
        for name in ("ttyUSB0", "ttyUSB1", "ttyACM0", "ttyS0", "by-id/usb-Silabs_CP2102-if00",
                     "by-path/pci-0:2:1.0-port0"):
            open(os.path.join(root, "dev", name), "w").close()

    def tearDown(self):
        self.folder.cleanup()

    def test_cases(self):
        for words, wanted in CASES:
            with self.subTest(words=" ".join(words)):
                self.assertEqual(complete(words, self.folder.name), sorted(wanted))

    def test_registered_for_torvactl(self):
        result = subprocess.run(["bash", "--norc", "--noprofile", "-c", "source %s; complete -p torvactl"
                                 % shlex.quote(SCRIPT)], capture_output=True, text=True)
        self.assertEqual(result.stdout.strip(), "complete -F _torvactl torvactl")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    options, rest = parser.parse_known_args()
    SCRIPT = os.path.abspath(options.script)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
