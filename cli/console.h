// What torvactl needs of the console and the clock beyond the port. Each
// platform fills this in once (unix/console.cpp, windows/console.cpp).
#pragma once

void console_sleep_ms(unsigned milliseconds);
// Seconds of a clock that never goes back, for pacing ticks and traces.
double console_monotonic_seconds(void);
// From now on Ctrl-C (and SIGTERM, or closing the console window) only marks
// the run as interrupted; the run finishes the command in flight and ends.
void console_catch_interrupts(void);
bool console_interrupted(void);
bool console_stderr_is_terminal(void);
bool console_stdout_is_terminal(void);
