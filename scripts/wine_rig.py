"""The Wine rig shared by ./run, the end-to-end tests and the benchmarks: torva.exe under Wine against
the simulated controller or a real programming box.

Every process started here gets its own session, so a Ctrl-C reaches only the Python process, which
then ends the others in order.

Pieces, each owning the processes it starts (stopped by process id, never by name), one module each:
  rig_process  errors, the log line, cleanup at exit or on a signal, waiting, running a command
  rig_display  Display: an Xvfb server on an unused display number, input through xdotool; VncServer:
               the display served on 127.0.0.1 behind a password made for the run
  rig_prefix   WinePrefix: a 64-bit prefix without install prompts, its COM mapping and the serial-device map
  rig_program  Simulator: torva_sim with its pty link, JSON log and control socket; Program: the program
               itself
This module gathers them under one name. Python standard library only.
"""

from rig_display import Display, VncServer, display_in_use  # noqa: F401
from rig_prefix import (BOX_VALUE_NAME, COM_PORT, PORTS_KEY, SERIALCOMM_KEY, X11_DRIVER_KEY,  # noqa: F401
                        WinePrefix, program_value_names)
from rig_process import (REPO_ROOT, HarnessError, forget, install_signal_handlers, log, on_cleanup,  # noqa: F401
                         require_tool, run_captured, run_cleanups, stop_process, wait_until)
from rig_program import (PICTURES_LIST, WINDOW_CLASS, WINDOW_TITLE, Program, Simulator,  # noqa: F401
                         prepare_workdir, read_pictures, remove_link)
