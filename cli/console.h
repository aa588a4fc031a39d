// What torvactl needs of the console, the clock and the disk beyond the port. Each
// platform fills this in once (unix/console.cpp, windows/console.cpp).
#pragma once

#include <cstdio>

void console_sleep_ms(unsigned milliseconds);
// Seconds of a clock that never goes back, for pacing ticks and traces.
double console_monotonic_seconds(void);
// From now on Ctrl-C (and SIGTERM, or closing the console window) only marks
// the run as interrupted; the run finishes the command in flight and ends.
void console_catch_interrupts(void);
bool console_interrupted(void);
bool console_stderr_is_terminal(void);
bool console_stdout_is_terminal(void);
// Has stdout pass bytes as written (on Windows no LF becomes CRLF), for output
// that writes its own line ends.
void console_binary_stdout(void);
// Flushes the file and has the system put it on the disk; false when either
// failed.
bool console_sync_file(std::FILE *file);
