// The line's start-up, once the port is open and configured with RTS low:
// the box sees RTS low for half a second, then raised, then the controller is
// woken. The window and torvactl both start the line this way.
#pragma once

enum {
    RTS_LOW_BEFORE_WAKE_MS = 500,
};

struct torva_line;

void start_line(torva_line &line);
