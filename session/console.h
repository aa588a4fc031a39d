// What torvactl needs of the console and the clock beyond the port. Each
// platform fills this in once (unix/console.cpp, windows/console.cpp); the
// disk's part is audit/disk.h.
#pragma once

#include <cstdio>

void console_sleep_ms(unsigned milliseconds);
// Seconds of a clock that never goes back, for pacing ticks and traces.
double console_monotonic_seconds(void);
// Pauses until that clock reads deadline (at once when it is past), however
// late the caller came to it. A signal ends it early, as it ends
// console_sleep_ms.
void console_sleep_until(double deadline);
// From now on Ctrl-C (and SIGTERM, SIGHUP, or closing the console window)
// only marks the run as interrupted; the run finishes the command in flight
// and ends. A closed pipe on an output no longer kills the process: the
// write fails and the run says so.
void console_catch_interrupts(void);
bool console_interrupted(void);
// From now on a reload asked for (SIGUSR1, as systemctl reload sends it) waits
// for the main thread to take it, and never cuts another thread's pause or
// read short: call it before any thread starts. False where no reload can be
// asked for (Windows has no such signal).
bool console_catch_reload(void);
// True once for the reloads asked for since the last call: the main thread's.
bool console_reload_asked(void);
bool console_stderr_is_terminal(void);
bool console_stdout_is_terminal(void);
// Has stdout pass bytes as written (on Windows no LF becomes CRLF), for output
// that writes its own line ends.
void console_binary_stdout(void);
// Threads for a station's boxes, one each; the core and a session share
// nothing between lines, so each runs on its own.
struct console_thread;
// Starts work(context) on a thread of its own; null when none could start.
console_thread *console_start_thread(void (*work)(void *context), void *context);
// Waits for the thread to end and frees it.
void console_join_thread(console_thread *thread);
// One lock for what the boxes share: the audit log, the screen, the totals.
void console_lock(void);
void console_unlock(void);

// The machine's name (the host name; the computer name on Windows), for the
// station's records; false when the system gives none.
bool console_host_name(char *name, std::size_t size);

// True when stdout is a terminal that takes the escape sequences a live table
// redraws itself with (on Windows, once virtual-terminal processing is on).
bool console_stdout_takes_escapes(void);
// The terminal's width in characters; 80 when it cannot tell.
int console_terminal_columns(void);
// The terminal's height in lines; 24 when it cannot tell.
int console_terminal_rows(void);

// Flushes stdout; false, after one line on err, when what was printed did not
// all reach it (a full disk, a closed pipe).
bool stdout_was_written(std::FILE *err);

// The station's screen, written by the main thread alone. A terminal nobody
// reads (paused with Ctrl-S, or a pty nobody drains) or a full pipe must never
// hold the run: these never wait for the stream to take bytes.
enum console_stream { CONSOLE_STDOUT, CONSOLE_STDERR };
// Writes what the stream takes of bytes right now: returns how many bytes, 0
// when it takes none now, or -1 when the write failed (errno says why).
long console_write_at_once(console_stream stream, const char *bytes, std::size_t size);
// Waits up to milliseconds for the stream to take bytes again; a signal ends
// the wait sooner.
void console_wait_writable(console_stream stream, unsigned milliseconds);
