// Finding, opening and configuring the programming box's serial port.
#pragma once

#include <windows.h>

// The open port, used by every read, write, purge and RTS change.
extern HANDLE comm_port;
// 1 once the port is open and fully configured; until then port operations
// do nothing, so a tick that runs while a start-up error is shown can
// neither block on a half-configured port nor write to it.
extern int comm_port_ready;

// Returns only with comm_port open and configured; on any failure it tells
// the user and ends the process with exit code 1.
void open_comm_port(void);
