// The work of one poll tick, in its fixed order. The window procedure runs it
// on every WM_TIMER and then asks for a repaint.
#pragma once

enum {
    TIMER_POLL = 101,
    POLL_PERIOD_MS = 100,
};

struct torva_line;

void run_poll_tick(torva_line &line);
