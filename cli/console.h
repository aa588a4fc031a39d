// What torvactl needs of the console, the clock and the disk beyond the port. Each
// platform fills this in once (unix/console.cpp, windows/console.cpp).
#pragma once

#include <cstdio>

void console_sleep_ms(unsigned milliseconds);
// Seconds of a clock that never goes back, for pacing ticks and traces.
double console_monotonic_seconds(void);
// From now on Ctrl-C (and SIGTERM, SIGHUP, or closing the console window)
// only marks the run as interrupted; the run finishes the command in flight
// and ends. A closed pipe on an output no longer kills the process: the
// write fails and the run says so.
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
// An exclusive lock on an open file, held until it is closed, so one writer
// owns it: flock on Linux, LockFileEx on Windows (on a byte far past the end,
// so readers and the file's own appends are untouched).
enum console_file_lock { FILE_LOCKED, FILE_LOCK_HELD_ELSEWHERE, FILE_LOCK_FAILED };
console_file_lock console_lock_file(std::FILE *file);
// Has the system put the folder holding path on the disk, so a file newly
// made there survives a power cut with its name; false when that failed.
bool console_sync_folder_of(const char *path);

// What a path names, for refusing an output that would land on a device.
enum console_path_kind {
    PATH_MISSING,
    PATH_FILE,
    PATH_FOLDER,
    // A terminal, a serial port or another device that is no place for text.
    PATH_DEVICE,
    // A device that takes or refuses writes as a file would: /dev/null,
    // /dev/full, NUL.
    PATH_DISCARD,
    // A pipe or socket.
    PATH_OTHER,
};
console_path_kind console_path_kind_of(const char *path);
// True when both paths name one existing file or device.
bool console_same_file(const char *a, const char *b);
// True when both names open the same port: the same name once links are
// resolved, or the same device by its number (two nodes of one device).
bool console_same_device(const char *a, const char *b);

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

// True when stdout is a terminal that takes the escape sequences a live table
// redraws itself with (on Windows, once virtual-terminal processing is on).
bool console_stdout_takes_escapes(void);
// The terminal's width in characters; 80 when it cannot tell.
int console_terminal_columns(void);
