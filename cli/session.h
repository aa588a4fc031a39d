// torvactl's run over the shared core: the port in the seam, the line's
// start-up, poll ticks every 100 ms, "Read motor" and "Send to motor" clicked
// on virtual controls. Every byte on the wire comes from the core; this file
// only watches the dialogue, paces it, and refuses to trust a reply that came
// over a disturbed line.
#pragma once

#include <cstdio>

#include "cli/report.h"
#include "cli/request.h"

struct session_options {
    // "": the first of the port candidates.
    const char *device;
    double timeout_seconds;
    // null: no trace.
    std::FILE *trace;
    // Progress lines on stderr ("waking", "reading 4/7", "writing C-N").
    bool progress;
};

// Each returns SESSION_GO_ON when done, otherwise the exit code to end with,
// after one line on err that says what failed and what to do.
enum { SESSION_GO_ON = -1 };

enum { SESSION_MESSAGE_SIZE = 512 };

// Opens the port and starts the line as the window does (RTS low, 500 ms,
// RTS raised, "*3WIR").
int session_open(const session_options &options, std::FILE *err);
// Ticks until the controller answers "*stop" with an "ok" read during this
// wait; a negative timeout waits for as long as it takes.
int session_wait_for_sync(double timeout_seconds, std::FILE *err);
// "Read motor" until a read-back comes over an undisturbed line, a bounded
// number of tries.
int session_read(motor_reading &reading, std::FILE *err);
// "Send to motor" with the asked values in the virtual controls; what is not
// asked is not sent. On an interrupt no further command goes out, and err
// says which settings were sent.
int session_write(const motor_values &asked, std::FILE *err);
// Ticks until the controller has stopped answering (it was disconnected).
int session_wait_for_silence(std::FILE *err);
// The line the last failure put on err, without the "torvactl: " in front.
const char *session_last_failure(void);
// The port's device, as opened.
const char *session_device(void);
void session_close(void);

// The port's candidates, the default marked, for `torvactl ports`.
int session_list_ports(std::FILE *out, std::FILE *err);
