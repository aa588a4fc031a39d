// Finding and opening the programming box's serial port for the window.
#pragma once

// Returns only with the port open and configured; on any failure it tells
// the user and ends the process with exit code 1.
void open_comm_port(void);
