// A line torvactl writes to stderr may start with its priority as systemd's
// journal reads it (sd-daemon's "<N>", syslog's numbers). The console shapes
// stderr for where it goes (session/service_manager.h): the journal keeps the
// priority, a terminal, a pipe or a file never shows it. A line without one
// is an error: what torvactl says outside its station's screen and its
// collector's notes is why it stops.
#pragma once

#define LINE_ERROR "<3>"
#define LINE_WARNING "<4>"
#define LINE_NOTE "<6>"
