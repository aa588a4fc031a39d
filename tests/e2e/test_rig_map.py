"""The rig's writes to the serial-device map against a stand-in `wine reg` (no Wine) that misbehaves on cue: a
query that does not run, a write that does not take, the map gone and made again, each written or read again
until the map is as asked; one that never takes fails within the bound, saying what was read and what reg said."""

import json
import os
import shutil
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import rig_prefix  # noqa: E402
from rig_prefix import BOX_VALUE_NAME, COM_PORT, HarnessError, WinePrefix  # noqa: E402

# `wine reg query|add|delete` on the map alone, kept in map.json (null: no key). Each call takes the next of
# cues.json's cues: "ok", "fail" (Wine never got reg going), "lose" (reg ran and the map did not change) or
# "rebuild" (the map made anew with the mount manager's port only, as after a server's restart, before the call).
STAND_IN = r'''#!/usr/bin/env python3
import json, os, sys
state = os.environ["RIG_MAP_STATE"]
def load(name, empty):
    path = os.path.join(state, name)
    return json.load(open(path)) if os.path.exists(path) else empty
cues, values = load("cues.json", []), load("map.json", {})
cue = cues.pop(0) if cues else "ok"
json.dump(cues, open(os.path.join(state, "cues.json"), "w"))
with open(os.path.join(state, "calls.txt"), "a") as f:
    f.write(sys.argv[2] + " " + cue + "\n")
if cue == "fail":
    sys.stderr.write("wine: could not start reg.exe\n")
    sys.exit(53)
if cue == "rebuild":
    values = {"\\Device\\Serial0": "COM7"}
    json.dump(values, open(os.path.join(state, "map.json"), "w"))
command, args = sys.argv[2], sys.argv[4:]
if command == "query":
    if values is None:
        sys.stdout.write("reg: Unable to find the specified registry key\n")
        sys.exit(1)
    sys.stdout.write("\r\nHKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM\r\n")
    for name, data in values.items():
        sys.stdout.write("    %s    REG_SZ    %s\r\n" % (name, data))
    sys.exit(0)
if cue != "lose":
    if command == "add":
        values = dict(values or {}, **{args[1]: args[5]})
    elif "/v" in args:
        (values or {}).pop(args[1], None)
    else:
        values = None
json.dump(values, open(os.path.join(state, "map.json"), "w"))
'''

OTHER = r"\Device\VCP3"
MOUNTED = {r"\Device\Serial0": COM_PORT}


class MapWriteTests(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="torva-rig-map-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        wine = os.path.join(self.dir, "wine")
        with open(wine, "w") as f:
            f.write(STAND_IN)
        os.chmod(wine, 0o755)
        environment = mock.patch.dict(os.environ, {"PATH": self.dir + os.pathsep + os.environ["PATH"],
                                                   "RIG_MAP_STATE": self.dir})
        environment.start()
        self.addCleanup(environment.stop)
        self.prefix = WinePrefix(os.path.join(self.dir, "prefix"))

    def given(self, values, cues):
        for name, content in (("map.json", values), ("cues.json", cues)):
            with open(os.path.join(self.dir, name), "w") as f:
                json.dump(content, f)
        if os.path.exists(os.path.join(self.dir, "calls.txt")):
            os.remove(os.path.join(self.dir, "calls.txt"))

    def held(self):
        with open(os.path.join(self.dir, "map.json")) as f:
            return json.load(f)

    def calls(self):
        with open(os.path.join(self.dir, "calls.txt")) as f:
            return f.read().splitlines()

    def test_each_change_is_written_until_it_reads_back(self):
        self.addCleanup(setattr, rig_prefix, "MAP_RETRY_SECONDS", rig_prefix.MAP_RETRY_SECONDS)
        rig_prefix.MAP_RETRY_SECONDS = 0.01
        listed = dict(MOUNTED, **{BOX_VALUE_NAME: COM_PORT})
        cases = [
            # what, map before, cues of the stand-in's calls in order, the change, map after, calls made
            ("a write that takes at once", MOUNTED, [], "list", listed,
             ["query ok", "add ok", "query ok"]),
            ("its read-back never ran", MOUNTED, ["ok", "ok", "fail"], "list", listed,
             ["query ok", "add ok", "query fail", "query ok"]),
            ("the write did not take", MOUNTED, ["ok", "lose"], "list", listed,
             ["query ok", "add lose", "query ok", "add ok", "query ok"]),
            ("the map made anew after the write", MOUNTED, ["ok", "ok", "rebuild"], "list", listed,
             ["query ok", "add ok", "query rebuild", "add ok", "query ok"]),
            ("no map until the mount manager makes it", None, ["ok", "ok", "rebuild"], "list", listed,
             ["query ok", "add ok", "query rebuild", "add ok", "query ok"]),
            ("another name listed, its delete lost", dict(MOUNTED, **{OTHER: "COM9"}), ["ok", "ok", "lose"], "list",
             listed, ["query ok", "add ok", "delete lose", "query ok", "delete ok", "query ok"]),
            ("unlisted, the delete's read-back never ran", listed, ["ok", "ok", "fail", "fail"], "unlist", MOUNTED,
             ["query ok", "delete ok", "query fail", "query fail", "query ok"]),
        ]
        for what, before, cues, change, after, calls in cases:
            with self.subTest(what):
                self.given(before, cues)
                self.prefix.list_box() if change == "list" else self.prefix.unlist_box()
                self.assertEqual(self.held(), after)
                self.assertEqual(self.calls(), calls)

    def test_a_map_that_never_takes_or_cannot_be_read_fails_within_the_bound_saying_why(self):
        self.addCleanup(setattr, rig_prefix, "MAP_SETTLE_SECONDS", rig_prefix.MAP_SETTLE_SECONDS)
        rig_prefix.MAP_SETTLE_SECONDS = 1
        cases = [
            ("every write lost", ["ok"] + ["lose", "ok"] * 20,
             r"serial-device map \{'\\\\Device\\\\silabser0': 'COM7'\} did not take in \d+ writes over 1 s: read "
             r"\{'\\\\Device\\\\Serial0': 'COM7'\}; reg said nothing"),
            ("reg never runs", ["fail"] * 20, "the serial-device map could not be read: reg query ended with 53: "
             "wine: could not start reg.exe"),
        ]
        for what, cues, said in cases:
            with self.subTest(what):
                self.given(MOUNTED, cues)
                with self.assertRaisesRegex(HarnessError, said):
                    self.prefix.set_serialcomm(BOX_VALUE_NAME, COM_PORT)
                self.assertLess(len(self.calls()), 20, "written or read again without pause")

    def test_a_missing_map_is_no_failure_to_read(self):
        self.given(None, [])
        self.assertIsNone(self.prefix.serialcomm())
        self.assertEqual(self.calls(), ["query ok"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
