"""What the tests know of torva.exe from outside: its controls and texts, the commands it puts on the
line and the line's timing. The one place for them; the suites, the technician and the benchmarks import it."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from wine_rig import WINDOW_TITLE, read_pictures  # noqa: E402,F401

ABOUT_CAPTION = "About " + WINDOW_TITLE

# The controls in creation order: id, class, text, style, extended style, x, y, width, height.
CONTROLS = [
    (505, "Button", "Direction", 0x50000007, 0, 50, 380, 150, 70),
    (507, "Button", "CCW", 0x50020009, 0, 60, 400, 60, 40),
    (506, "Button", "CW", 0x50000009, 0, 130, 400, 60, 40),
    (509, "Button", "", 0x50020009, 0, 313, 380, 20, 20),
    (511, "Button", "", 0x50000009, 0, 345, 260, 20, 20),
    (510, "Button", "", 0x50000009, 0, 285, 260, 20, 20),
    (517, "Button", "", 0x50000009, 0, 285, 200, 20, 20),
    (502, "Edit", "", 0x50022000, 0x200, 200, 200, 45, 20),
    (504, "Edit", "", 0x50002000, 0x200, 200, 260, 45, 20),
    (503, "Edit", "", 0x50002000, 0x200, 200, 320, 45, 20),
    (513, "Button", "Send to motor", 0x50000000, 0, 100, 490, 120, 40),
    (516, "Button", "Read motor", 0x50000000, 0, 240, 490, 120, 40),
]
EDIT_IDS = {"nc": 502, "n": 504, "p": 503}
RADIO_IDS = {"ccw": 507, "cw": 506, "norev": 509, "timed_n": 510, "cont_n": 511, "timed_nc": 517}
BUTTON_SEND = 513
BUTTON_READ = 516
# The radio buttons by the controller's direction and reversing-mode values.
DIRECTION_RADIOS = {0: "ccw", 1: "cw"}
MODE_RADIOS = {0: "norev", 78: "timed_n", 93: "cont_n", 108: "timed_nc"}

NO_BOX_TEXT = "Could not detect programming box\nCheck box is connected and powered on"
PORT_BUSY_TEXT = "Error - Serial port already in use"
NO_STATE_TEXT = "Error - Couldn't get comm state"
NO_MAP_TEXT = ("Error - could not detect any serial communication devices\n"
               "Check interface is plugged in and power turned on")

WAKE = "*3WIR"
STOP = "*stop"
READ_QUERIES = ["*dir?", "*rmd?", "*info", "*vers", "*spb?", "*spn?", "*spp?"]
SETTING_PREFIXES = ("*fdir", "*rvmd", "*ncon", "*ntrl", "*phse")
RADIO_COMMANDS = {"ccw": "*fdir0000", "cw": "*fdir0001", "norev": "*rvmd0000", "timed_n": "*rvmd0078",
                  "cont_n": "*rvmd0093", "timed_nc": "*rvmd0108"}

# The poll timer's period; under Wine a tick lasts at least the empty read's time-out, about 102 ms.
TICK_SECS = 0.1
# One byte on the line at 300 baud with start and stop bits; the paced simulator logs a command at the
# time its last byte arrived.
BYTE_SECS = 1 / 30
