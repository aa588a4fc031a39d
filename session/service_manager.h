// What torvactl needs of a service manager (systemd) that runs it: its
// notification socket and its watchdog, and stderr's lines shaped for where
// they go. Each platform fills this in once (unix/service_manager.cpp;
// windows/console.cpp, where none runs torvactl.exe and a line only loses its
// priority).
#pragma once

#include <string>

// True when $NOTIFY_SOCKET names a socket to tell how the program is.
bool service_manager_listens(void);
// One datagram of "KEY=VALUE" lines ("READY=1", "STATUS=...", "WATCHDOG=1")
// to $NOTIFY_SOCKET, a path or an abstract "@name". Never waits: a socket
// that takes nothing now loses the message. Nothing when none listens.
void service_manager_tell(const char *state);
// The watchdog's period from $WATCHDOG_USEC, when $WATCHDOG_PID is this
// process or not set; 0 for no watchdog.
double service_watchdog_seconds(void);

// From now on stderr's lines are shaped for where stderr goes. A line may
// start with its priority as the journal reads it (audit/line_priority.h);
// one without is an error. The journal ($JOURNAL_STREAM names stderr) gets
// each line with its priority; a plain file gets each line after its time
// (UTC, ISO 8601, to the millisecond); a terminal or a pipe gets the line as
// it is, without the priority. Takes every line written through stdio's
// stderr; call it before any thread.
void console_shape_stderr(void);
// line (one line, its line feed included, perhaps starting with its
// priority) as stderr takes it now, for what writes to stderr around stdio.
std::string console_shaped_line(const std::string &line);
