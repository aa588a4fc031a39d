#!/usr/bin/env python3
"""`torvactl report` as a program: its exit codes, and its --html page rendered by a real browser (headless
Chromium) at a desktop's and a phone's width, whose screenshots must show the page, its charts in the results'
colours, and nothing loaded from outside; a long reason for an error must leave its table's rows one line each.

    test_report.py --torvactl PATH [--keep DIR] [unittest arguments]
"""

import argparse
import html
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

TORVACTL = None
KEEP = None
PASS_GREEN = (0x2E, 0x7D, 0x32)
FAIL_RED = (0xC6, 0x28, 0x28)
SETTINGS = {"speed_nc": 1600, "speed_n": 1700, "speed_p": 1800, "direction": "ccw", "reversing": "timed-n"}


def shift_log(path):
    """Three hours of two boxes: mostly passes, every seventh a fail, every eleventh an error."""
    with open(path, "w") as out:
        for i in range(240):
            secs = i * 45
            result = "error" if i % 11 == 5 else "fail" if i % 7 == 3 else "pass"
            record = {"time": "2026-12-12T%02d:%02d:%02dZ" % (8 + secs // 3600, secs // 60 % 60, secs % 60),
                      "device": "/dev/ttyUSB%d" % (i % 2), "idnum": "TV-<%d>&" % (5000 + i), "code": "R2.17",
                      "before": SETTINGS, "after": SETTINGS, "result": result,
                      "differs": ["speed_n"] if result == "fail" else [],
                      "why": "no answer <in time>" if result == "error" else None, "secs": 15 + (i * 37) % 13}
            out.write(json.dumps(record) + "\n")


def png_pixels(path):
    """(width, height, rows of RGB tuples) of an 8-bit RGB or RGBA PNG that is not interlaced."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, "unexpected PNG form %s" % (header,)
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + ((left + up) >> 1)) & 0xFF
            elif kind == 4:
                up_left = previous[i - channels] if i >= channels else 0
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else up_left)) & 0xFF
        rows.append(line)
        previous = line
    return width, height, channels, rows


def screenshot(page, shot, width, height, scale=1):
    """Headless Chromium's picture of the page (a file, or a URL) in a window of width by height CSS pixels,
    drawn at scale."""
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    assert browser, "chromium is not installed (scripts/packages.sh installs it)"
    result = subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                             "--user-data-dir=" + os.path.join(os.path.dirname(shot), "profile"),
                             "--force-device-scale-factor=%g" % scale, "--screenshot=" + shot,
                             "--window-size=%d,%d" % (width, height), page if "://" in page else "file://" + page],
                            capture_output=True, text=True, timeout=120)
    assert os.path.exists(shot), result.stderr[-2000:]
    if KEEP:
        shutil.copy(shot, KEEP)
    return shot


def inked_rows(picture, left=0.0, right=1.0):
    """The rows of a picture (png_pixels') that are not all white between left and right (fractions of its
    width)."""
    width, _, channels, rows = picture
    start, end = int(width * left) * channels, int(width * right) * channels
    return [y for y, line in enumerate(rows)
            if any(value != 255 for x, value in enumerate(line[start:end]) if x % channels < 3)]


def text_lines(rows):
    """Runs of inked rows, each (first, last): the lines of text across the picture."""
    runs = []
    for y in rows:
        if runs and y - runs[-1][1] <= 2:
            runs[-1][1] = y
        else:
            runs.append([y, y])
    return runs


def colour_counts(path):
    """(width, height, share of pixels that are not white, pixels of the pass colour, of the fail colour)."""
    width, height, channels, rows = png_pixels(path)
    inked = green = red = 0
    for line in rows:
        for x in range(0, len(line), channels):
            rgb = (line[x], line[x + 1], line[x + 2])
            if rgb != (255, 255, 255):
                inked += 1
            if rgb == PASS_GREEN:
                green += 1
            elif rgb == FAIL_RED:
                red += 1
    return width, height, inked / (width * height), green, red


class ReportCommandTests(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="torvactl-report-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def report(self, *args):
        return subprocess.run([TORVACTL, "report"] + list(args), capture_output=True, text=True, timeout=60)

    def test_exit_codes(self):
        empty = os.path.join(self.dir, "empty.jsonl")
        open(empty, "w").close()
        cases = [
            ((empty, "--json"), 0, ""),
            ((empty, os.path.join(self.dir, "missing.jsonl")), 2, "cannot open the log"),
            ((empty, "--since", "2026-12-12T20:57"), 2, "--since must be"),
            ((empty, "--html", os.path.join(self.dir, "no", "such", "page.html")), 2, "cannot write the page"),
            ((), 2, "report needs at least one log"),
        ]
        for args, code, said in cases:
            result = self.report(*args)
            self.assertEqual(result.returncode, code, (args, result.stderr))
            self.assertIn(said, result.stderr)
        figures = json.loads(self.report(empty, "--json").stdout)
        self.assertEqual((figures["records"], figures["units"], figures["first_pass_yield"]), (0, 0, None))

    def test_a_log_that_is_no_file_is_refused_at_once(self):
        fifo = os.path.join(self.dir, "fifo")
        os.mkfifo(fifo)
        for path, kind in (("/dev/zero", "a device"), (self.dir, "a folder"), (fifo, "a pipe or a socket")):
            for command in ("verify", "report"):
                # Read, /dev/zero would never end, nor would a FIFO nobody writes to be opened. Refused in 0.2 s
                # alone; the bound is for a hang, and a full ./test's niced run once took more than 10 s.
                result = subprocess.run([TORVACTL, command, path], capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 2, (command, path, result.stderr))
                self.assertIn("cannot read the log %s: it is %s, not a file" % (path, kind), result.stderr)

    def test_csv_rows_end_in_crlf_and_follow_time_across_logs(self):
        first, second = os.path.join(self.dir, "a.jsonl"), os.path.join(self.dir, "b.jsonl")
        shift_log(first)
        with open(second, "w") as out:
            out.write(json.dumps({"time": "2026-12-12T09:00:00Z", "idnum": "TV-x,\"y\"", "result": "pass"}) + "\n")
        result = subprocess.run([TORVACTL, "report", first, second, "--csv"], capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = result.stdout.split(b"\r\n")
        self.assertEqual(rows[-1], b"")
        self.assertEqual(len(rows), 1 + 240 + 1 + 1)
        times = [row.split(b",")[0] for row in rows[1:-1]]
        self.assertEqual(times, sorted(times))
        self.assertIn(b',"TV-x,""y""",', result.stdout)


    def test_hostile_numbers_give_strict_json_and_every_output(self):
        def no_constant(name):
            raise ValueError("%s is not JSON" % name)
        # (secs as the line has it, whether it is a record's cycle time)
        cases = [("12.5", True), ("0", True), ("86400", True), ("1e39", False), ("-1", False), ("1e-400", False),
                 ("1e999999999", False), ("86401", False), ("-0.5", False), ('"NaN"', False), ("null", False),
                 ("NaN", False), ("Infinity", False), ("-Infinity", False)]
        for secs, counted in cases:
            with self.subTest(secs=secs):
                log = os.path.join(self.dir, "hostile.jsonl")
                with open(log, "w") as out:
                    out.write('{"time": "2026-12-12T08:00:00Z", "device": "/dev/ttyUSB0", "idnum": "TV-1", '
                              '"result": "pass", "secs": %s}\n' % secs)
                for output in (["--json"], ["--csv"], ["--html", os.path.join(self.dir, "page.html")], []):
                    result = self.report(log, *output)
                    self.assertEqual(result.returncode, 0, (output, result.stderr))
                figures = json.loads(self.report(log, "--json").stdout, parse_constant=no_constant)
                # NaN and Infinity are no JSON: the line is no record, the others are.
                self.assertEqual(figures["records"] + figures["skipped"], 1)
                median = figures["cycle_secs"]["median"]
                self.assertEqual(median is not None, counted, figures["cycle_secs"])
                if counted:
                    self.assertEqual(median, float(secs))


class ReportPageTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="torvactl-page-")
        log = os.path.join(cls.dir, "audit.jsonl")
        shift_log(log)
        cls.page = os.path.join(cls.dir, "report.html")
        result = subprocess.run([TORVACTL, "report", log, "--html", cls.page], capture_output=True, text=True,
                                timeout=60)
        assert result.returncode == 0, result.stderr

    @classmethod
    def tearDownClass(cls):
        if KEEP:
            for name in os.listdir(cls.dir):
                if os.path.isfile(os.path.join(cls.dir, name)):
                    shutil.copy(os.path.join(cls.dir, name), KEEP)
        shutil.rmtree(cls.dir, True)

    def screenshot(self, width, height):
        return colour_counts(screenshot(self.page, os.path.join(self.dir, "page-%d.png" % width), width, height))

    def test_the_page_holds_nothing_from_outside(self):
        with open(self.page, encoding="utf-8") as f:
            text = f.read()
        for fetch in ("<script", "src=", "href=", "url(", "@import", "<link"):
            self.assertNotIn(fetch, text)
        self.assertIn("TV-&lt;5003&gt;&amp;", text)
        self.assertIn("no answer &lt;in time&gt;", text)

    def test_a_desktop_width_shows_the_summary_and_charts(self):
        width, height, inked, green, red = self.screenshot(1200, 1400)
        self.assertEqual((width, height), (1200, 1400))
        self.assertGreater(inked, 0.03, "the page looks blank")
        self.assertGreater(green, 5000, "no bars of passes")
        self.assertGreater(red, 500, "no bars of fails")

    def test_a_phone_width_shows_the_same(self):
        width, height, inked, green, red = self.screenshot(390, 1800)
        self.assertEqual((width, height), (390, 1800))
        self.assertGreater(inked, 0.03, "the page looks blank")
        self.assertGreater(green, 1000, "no bars of passes")
        self.assertGreater(red, 200, "no bars of fails")


class PageShapeTests(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="torvactl-shape-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def page_with_reason(self, name, why):
        """A short shift's page: a unit that failed, two that had this error, on two boxes. The log has one
        name for every page, which shows it."""
        log, page = os.path.join(self.dir, "shift.jsonl"), os.path.join(self.dir, name + ".html")
        with open(log, "w") as out:
            for i, result in enumerate(("pass", "error", "fail", "error", "pass")):
                out.write(json.dumps({"time": "2026-12-12T0%d:%02d:00Z" % (8 + i // 3, 20 * i % 60),
                                      "device": "/dev/ttyUSB%d" % (i % 2), "idnum": "TV-%d" % (7000 + i),
                                      "result": result, "differs": ["speed_n"] if result == "fail" else [],
                                      "why": why if result == "error" else None, "secs": 20 + i}) + "\n")
        result = subprocess.run([TORVACTL, "report", log, "--html", page], capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return page

    def test_a_long_reason_leaves_each_row_one_line_at_a_desktops_and_a_phones_width(self):
        reason = ("the programming box on /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 went away "
                  "(write: Input/output error) during the write: sent C-NC, C-N; the rest was not sent; the "
                  "verifying read did not run; \"see the box's <lamp>\" ") * 2
        pages = {"short": self.page_with_reason("short", "no answer"), "long": self.page_with_reason("long", reason)}
        with open(pages["long"], encoding="utf-8") as f:
            self.assertIn('title="%s"' % html.escape(reason[:500], quote=True).replace("&#x27;", "&#39;"), f.read())
        # Drawn at half scale: the rows' heights tell as well, in a quarter of the pixels. The windows are a
        # little longer than the pages.
        for width, height in ((1200, 1600), (390, 2800)):
            shots = {name: png_pixels(screenshot(page, os.path.join(self.dir, "%s-%d.png" % (name, width)), width,
                                                 height, scale=0.5)) for name, page in pages.items()}
            ends = {name: inked_rows(shot)[-1] for name, shot in shots.items()}
            self.assertLess(ends["short"], height // 2 - 1, "the page is longer than the window at %d px" % width)
            self.assertEqual(ends["long"], ends["short"], "a long reason changed the page's length at %d px" % width)
        # On a phone each row's values end at the screen's right edge, the cut reason's too: none is pushed past it.
        self.assertEqual(len(text_lines(inked_rows(shots["long"], 0.85, 0.98))),
                         len(text_lines(inked_rows(shots["short"], 0.85, 0.98))))


def take_keep_option():
    """--keep FOLDER's folder, taken out of sys.argv (None without it): where the page tests copy their
    screenshots."""
    if "--keep" not in sys.argv:
        return None
    at = sys.argv.index("--keep")
    folder = sys.argv[at + 1]
    del sys.argv[at:at + 2]
    return folder


def main():
    global TORVACTL, KEEP
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--torvactl", required=True)
    parser.add_argument("--keep", help="copy the page and the screenshots here")
    options, rest = parser.parse_known_args()
    TORVACTL, KEEP = options.torvactl, options.keep
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
