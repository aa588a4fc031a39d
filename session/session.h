// torvactl's run over the shared core: the port in the seam, the line's
// start-up, poll ticks every 100 ms, "Read motor" and "Send to motor" clicked
// on virtual controls. Every byte on the wire comes from the core; this file
// only watches the dialogue, paces it, and refuses to trust a reply that came
// over a disturbed line.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "core/line.h"
#include "core/motor_values.h"
#include "core/serial_port.h"
#include "session/exit_codes.h"
#include "session/virtual_controls.h"

struct session_options {
    // "": the first of the port candidates.
    const char *device;
    double timeout_seconds;
    // null: no trace.
    std::FILE *trace;
    // Several boxes share the trace: each event names its device.
    bool trace_names_device;
    // Progress lines on stderr ("waking", "reading 4/7", "writing C-N").
    bool progress;
    // Set by another line's failure that ends the shift (the shared log):
    // waiting for a unit and watching one end, a unit in progress does not.
    const std::atomic<bool> *stop_waiting;
    // Called on the line's thread at each step (a try to open the port, a
    // tick, a pause, a byte read, a command written), so a watcher can tell
    // a line that moves from one that is stuck; null for none.
    void (*show_life)(void *context);
    void *life_context;
};

// Each returns SESSION_GO_ON when done, otherwise the exit code to end with,
// after one line on err that says what failed and what to do (none when err
// is null; session_last_failure has it all the same).
enum { SESSION_GO_ON = -1 };

enum {
    SESSION_MESSAGE_SIZE = 512,
    TRANSCRIPT_ENTRIES = 32,
    TRANSCRIPT_REPLY_BYTES = 64,
    TRANSCRIPT_COMMAND_BYTES = 16,
    // Settings one batch can send: three speeds, direction, reversing.
    BATCH_SETTINGS_MAX = 8,
    TRACE_LINE_SIZE = 1024,
};

// One command and every byte read after it until the next command.
struct transcript_entry {
    char command[TRANSCRIPT_COMMAND_BYTES];
    unsigned char reply[TRANSCRIPT_REPLY_BYTES];
    int reply_length;
    bool reply_overflow;
    // Reads that waited out the time-out with nothing, while this was the
    // latest command: each is a tenth of a second of silence.
    int empty_reads;
    // A "*stop" whose answer window passed with nothing: an "ok" after that is
    // no answer to it.
    bool counted_unanswered;
    // Counts every command the session sent, so an answer can be told from
    // one that came before a wait began.
    std::uint64_t serial;
};

// How far the last "Send to motor" got, for the message of an interrupted
// write and the station's record.
enum verify_progress { VERIFY_NOT_RUN, VERIFY_RUNNING, VERIFY_DONE };
struct write_progress {
    bool batch_started;
    bool batch_finished;
    int sent_count;
    const char *sent[BATCH_SETTINGS_MAX];
    verify_progress verify;
};

// Everything one line's run keeps between calls: the core's line, the port
// and the controls it reaches through the seam, and what the run watches. One
// per programming box; sessions share nothing, so each can run on a thread
// of its own.
struct session {
    torva_line core;
    serial_port port;
    virtual_controls controls;
    session_options options;
    char device[PORT_PATH_SIZE];
    transcript_entry transcript[TRANSCRIPT_ENTRIES];
    int transcript_count;
    bool transcript_overflow;
    std::uint64_t commands_sent;
    // The serial of the latest "*stop" answered with exactly "ok".
    std::uint64_t answered_stop_serial;
    // "*stop"s left unanswered in a row, and in all since the port opened.
    int unanswered_stops;
    long quiet_count;
    // The last session_read had a query answered with more than a bare "ok".
    bool read_answered;
    bool sending_batch;
    bool write_refused;
    write_progress writing;
    // When the last command's write returned, while no read or RTS change
    // has come after it (its purge is part of sending it): a pause then
    // counts from there, as the window's Sleep after its WriteFile does,
    // whatever the trace and the rest took in between.
    bool command_just_written;
    double command_written_at;
    double last_tick_start;
    // The worst lateness of a tick's start beyond its 100 ms.
    double worst_tick_lateness;
    // A trace write failed, and the system's error for it.
    bool trace_failed;
    int trace_errno;
    char last_failure[SESSION_MESSAGE_SIZE];
};

// Opens the port and starts the line as the window does (RTS low, 500 ms,
// RTS raised, "*3WIR").
int session_open(session &line, const session_options &options, std::FILE *err);
// Ticks until the controller answers a "*stop" sent during this wait with
// exactly "ok" inside its answer window (before it counts as unanswered);
// stray bytes, a late "ok" and an older answer do not count. A negative
// timeout waits for as long as it takes.
int session_wait_for_sync(session &line, double timeout_seconds, std::FILE *err);
// "Read motor" until a read-back comes over an undisturbed line, a bounded
// number of tries. A direction or reversing reply that is not exactly a known
// value, or a speed that is no number, is read again; one that stays the same
// on every try is the controller's own (unknown radio: null; speed: a failure).
int session_read(session &line, motor_reading &reading, std::FILE *err);
// Whether anything but a bare "ok" answered a query of the last read, done or
// not: a controller was there. A stray "ok" on an empty line can sync the
// line, but it never answers a query.
bool session_read_was_answered(const session &line);
// "Send to motor" with the asked values in the virtual controls; what is not
// asked is not sent. On an interrupt no further command goes out, and err
// says which settings were sent.
int session_write(session &line, const motor_values &asked, std::FILE *err);
// What went out and whether the verifying read ran, in words: "sent C-NC,
// C-N; the rest was not sent; the verifying read did not run".
void session_describe_write(const session &line, char *text, std::size_t size);
// Where a run that stopped was in the write, and what went out: "after the
// write: sent C-N (all asked); the verifying read was cut short"; "" when no
// write had begun.
void session_describe_stop(const session &line, char *text, std::size_t size);
void session_note_verify(session &line, verify_progress progress);

enum watch_outcome {
    // Three "*stop"s in a row went unanswered: the unit was taken off.
    WATCH_LEFT,
    // A "*stop" went unanswered, then one was answered: the unit on the line
    // now may be another.
    WATCH_ANSWERED_AGAIN,
    // Answered all along for the time asked.
    WATCH_STILL_THERE,
};
// Keeps the line with the "*stop" cadence while a unit sits on it.
int session_watch(session &line, double seconds, watch_outcome &outcome, std::FILE *err);
// Counts "*stop"s left unanswered since the port opened: a change means the
// line went quiet in between.
long session_quiet_count(const session &line);
// The port showed the device went away (end of file, I/O error, hang-up).
bool session_port_gone(const session &line);
// The line the last failure put on err, without the "torvactl: " in front.
const char *session_last_failure(const session &line);
// The port's device, as opened.
const char *session_device(const session &line);
void session_close(session &line);

enum {
    // A USB adapter's latency timer beyond this delays the replies enough to
    // be said: FTDI's default is 16 ms.
    SESSION_LATENCY_LIMIT_MS = 4,
};
// What to say when the open port's adapter holds received bytes longer than
// SESSION_LATENCY_LIMIT_MS: the timer and how to lower it. False when it is
// within, or there is none to read.
bool session_slow_adapter(const session &line, char *text, std::size_t size);

// The port's candidates, the default marked, for `torvactl ports`; with
// details, each one's links, driver, serial number and latency timer too.
int session_list_ports(std::FILE *out, std::FILE *err, bool details);
