/*
 * Drives one programming box's line over the shared core: opening the port and starting the line,
 * pacing poll ticks, waiting for the controller to sync, and watching a unit on the line. Every
 * wait loops over session_tick, which sleeps to the poll pace and runs one core tick. Before each
 * turn it checks session_must_stop, so an interrupt, a vanished box or a failed trace ends the
 * wait through session_stop_exit. session_open resets the whole session, closing any port it held,
 * before the other calls use it.
 */
#include "session/session.h"

#include <cstring>

#include "session/console.h"
#include "session/session_internal.h"
#include "core/link.h"
#include "core/poll_tick.h"
#include "core/serial_port.h"
#include "core/startup.h"
#include "core/state_machine.h"

enum {
    // "*stop"s in a row left unanswered that mean the controller is gone.
    UNANSWERED_STOPS_FOR_SILENCE = 3,
};

#if defined(__GNUC__)
// Lets GCC and Clang check the variadic arguments (from parameter 5) against the format string
// (parameter 4).
__attribute__((format(printf, 4, 5)))
#endif
int session_fail(session &line, std::FILE *err, int code, const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    // The message is cut to last_failure's 512 bytes, so session_last_failure has it even when err
    // is null.
    std::vsnprintf(line.last_failure, sizeof line.last_failure, format, args);
    va_end(args);
    if (err)
        std::fprintf(err, "torvactl: %s\n", line.last_failure);
    return code;
}

const char *session_last_failure(const session &line)
{
    return line.last_failure;
}

void session_progress(const session &line, const char *text)
{
    if (line.options.progress)
        std::fprintf(stderr, "torvactl: %s\n", text);
}

// ------------------------------------------------------------------ ticks

// One poll tick, started no sooner than 100 ms after the last one began; one
// that overran starts the next at once, as the window's timer does.
void session_tick(session &line)
{
    const double period = POLL_PERIOD_MS / 1000.0;
    // last_tick_start is -1 after session_open, so the first tick starts at once, with no sleep
    // and no lateness.
    if (line.last_tick_start >= 0.0)
        console_sleep_until(line.last_tick_start + period);
    const double started = console_monotonic_seconds();
    // Example: the last tick began at 10.00 s with a 0.10 s period and this one starts at 10.13 s,
    // so its lateness is 0.03 s.
    const double lateness = line.last_tick_start >= 0.0 ? started - (line.last_tick_start + period) : 0.0;
    if (lateness > line.worst_tick_lateness)
        line.worst_tick_lateness = lateness;
    // The pace counts from the actual start, so after a late tick the next is due one period after
    // it, not on the old schedule.
    line.last_tick_start = started;
    session_show_life(line);
    run_poll_tick(line.core);
}

void session_show_life(const session &line)
{
    if (line.options.show_life)
        line.options.show_life(line.options.life_context);
}

// The exit for a run that must stop: the box gone, the trace unwritable, or
// an interrupt, in that order, since a box that went away also ends the wait
// an interrupt would.
int session_stop_exit(session &line, std::FILE *err)
{
    // A run stopped in or after a write says what reached the controller.
    char stopped[SESSION_MESSAGE_SIZE];
    session_describe_stop(line, stopped, sizeof stopped);
    // The space goes in only when a stop description follows, so no message ends with a stray
    // space.
    const char *space = stopped[0] != '\0' ? " " : "";
    if (serial_port_gone(line.port)) {
        return session_fail(line, err, EXIT_FAILED, "the programming box on %s went away (%s)%s%s", line.device,
                            serial_port_error_detail(line.port), space, stopped);
    }
    if (line.trace_failed) {
        return session_fail(line, err, EXIT_FAILED, "cannot write the trace file (%s)%s%s",
                            std::strerror(line.trace_errno), space, stopped);
    }
    return session_fail(line, err, EXIT_INTERRUPTED, "interrupted%s%s", space, stopped);
}

void session_describe_stop(const session &line, char *text, std::size_t size)
{
    // Half the message size leaves room for the "during the write: " prefix and the caller's own
    // words around it.
    char described[SESSION_MESSAGE_SIZE / 2];
    // No write begun: an empty text, so session_stop_exit adds nothing after its reason.
    if (!line.writing.batch_started) {
        std::snprintf(text, size, "%s", "");
        return;
    }
    session_describe_write(line, described, sizeof described);
    std::snprintf(text, size, "%s the write: %s", line.writing.batch_finished ? "after" : "during", described);
}

// ------------------------------------------------------------------ opening

static bool choose_device(session &line, const char *asked, std::FILE *err)
{
    // A named device is taken as given, without checking it against the candidates; opening it
    // reports one that does not exist.
    if (asked[0] != '\0') {
        std::snprintf(line.device, sizeof line.device, "%s", asked);
        return true;
    }
    port_candidate candidates[PORT_CANDIDATES_MAX];
    if (serial_port_candidates(candidates, PORT_CANDIDATES_MAX) == 0) {
        session_fail(line, err, EXIT_FAILED,
                     "no programming box found: plug it in, or name its port with --device (see 'torvactl ports')");
        return false;
    }
    // Otherwise the first candidate, the same one session_list_ports marks as the default.
    std::snprintf(line.device, sizeof line.device, "%s", candidates[0].device);
    return true;
}

// Turns a failed open into one message per cause; the default branch covers every other status
// with the port's own error detail.
static void report_open_failure(session &line, port_status status, std::FILE *err)
{
    const char *device = line.device;
    switch (status) {
    case PORT_NOT_FOUND:
        session_fail(line, err, EXIT_FAILED, "%s does not exist: is the programming box plugged in?", device);
        break;
    case PORT_NO_ACCESS:
        session_fail(line, err, EXIT_FAILED, "no permission to open %s (on Linux, add yourself to the group 'dialout')",
                     device);
        break;
    case PORT_BUSY:
        session_fail(line, err, EXIT_FAILED,
                     "%s is in use by another program (another torvactl, or the Torva window?): %s", device,
                     serial_port_error_detail(line.port));
        break;
    case PORT_NOT_SERIAL:
        session_fail(line, err, EXIT_FAILED, "%s is not a serial port (%s)", device, serial_port_error_detail(line.port));
        break;
    default:
        session_fail(line, err, EXIT_FAILED, "cannot set up the serial line on %s (%s)", device,
                     serial_port_error_detail(line.port));
        break;
    }
}

int session_open(session &line, const session_options &chosen, std::FILE *err)
{
    // The old port is closed before the reset drops its handle, so reopening a session does not
    // leave one open.
    serial_port_close(line.port);
    line = session{};
    line.options = chosen;
    line.last_tick_start = -1.0;
    session_show_life(line);
    if (!choose_device(line, line.options.device, err))
        return EXIT_FAILED;
    port_status status = serial_port_open(line.port, line.device);
    if (status != PORT_OK) {
        report_open_failure(line, status, err);
        return EXIT_FAILED;
    }
    // The seam is set before start_line, which reaches the port through the core.
    line.core.platform = session_platform(line);
    char slow[SESSION_MESSAGE_SIZE];
    // The latency warning goes to err only, never into last_failure, and does not stop the open.
    if (err && session_slow_adapter(line, slow, sizeof slow))
        std::fprintf(err, "torvactl: %s\n", slow);
    session_progress(line, "waking");
    start_line(line.core);
    // Starting the line includes a pause; an interrupt or a vanished box during it ends the open
    // with the stop's exit code.
    return session_must_stop(line) ? session_stop_exit(line, err) : SESSION_GO_ON;
}

bool session_slow_adapter(const session &line, char *text, std::size_t size)
{
    const int ms = serial_port_latency_ms(line.port);
    // Any value up to the limit, a negative one included, gives no warning; 16 ms, over 4, does.
    if (ms <= SESSION_LATENCY_LIMIT_MS)
        return false;
    std::snprintf(text, size,
                  "the USB adapter of %s holds what it receives up to %d ms (its latency timer) before passing it "
                  "on, so every reply comes late; lower it to 1 ms: as root, echo 1 > %s (until it is plugged in "
                  "again), or for good with a udev rule (man torvactl, USB ADAPTERS)",
                  line.device, ms, serial_port_latency_file(line.port));
    return true;
}

const char *session_device(const session &line)
{
    return line.device;
}

bool session_port_gone(const session &line)
{
    return serial_port_gone(line.port);
}

long session_quiet_count(const session &line)
{
    return line.quiet_count;
}

void session_close(session &line)
{
    // Only a port that opened leaves a "ticks" trace event; a worst lateness of 0.034 s becomes
    // "worst_late_ms":34.0.
    if (serial_port_is_open(line.port)) {
        // How well the run kept the window's 100 ms pace.
        char fields[64];
        std::snprintf(fields, sizeof fields, ",\"worst_late_ms\":%.1f", line.worst_tick_lateness * 1000.0);
        session_trace_event(line, "ticks", fields);
    }
    serial_port_close(line.port);
}

// ------------------------------------------------------------------ sync and watch

bool session_past(double deadline)
{
    // A negative deadline means none, so it is never past.
    return deadline >= 0.0 && console_monotonic_seconds() > deadline;
}

double session_deadline_after(double seconds)
{
    // A negative time gives -1, a deadline that session_past never reaches: the wait is unbounded.
    return seconds < 0.0 ? -1.0 : console_monotonic_seconds() + seconds;
}

// The core keeps a finished "ok" counting until the next byte arrives, and a
// stray line feed finishes the old "ok" again, so a controller long gone would
// still look synced: only an "ok" to a "*stop" sent during this wait counts.
static bool told_to_stop_waiting(const session &line)
{
    return line.options.stop_waiting && line.options.stop_waiting->load();
}

int session_wait_for_sync(session &line, double timeout_seconds, std::FILE *err)
{
    const double deadline = session_deadline_after(timeout_seconds);
    // Only a "*stop" sent after this point can end the wait; one answered before it began does not
    // count.
    const std::uint64_t began = line.commands_sent;
    // Another line's stop request ends only an unbounded wait; a bounded one runs to sync or its
    // deadline.
    while (!session_must_stop(line) && !(timeout_seconds < 0.0 && told_to_stop_waiting(line))) {
        session_tick(line);
        // Example: began is 40 and the "*stop" sent as command 41 is answered, so
        // answered_stop_serial 41 > 40.
        if (line.core.comm_state == ST_SYNCED && line.answered_stop_serial > began)
            return SESSION_GO_ON;
        if (session_past(deadline)) {
            return session_fail(line, err, EXIT_FAILED,
                                "no answer from the controller on %s within %g s: is the motor powered?", line.device,
                                timeout_seconds);
        }
    }
    return session_stop_exit(line, err);
}

int session_watch(session &line, double seconds, watch_outcome &outcome, std::FILE *err)
{
    const double until = session_deadline_after(seconds);
    const long quiet_before = line.quiet_count;
    // 0 means no silence seen yet; afterwards it holds commands_sent from the tick where
    // quiet_count first changed.
    std::uint64_t quiet_at = 0;
    // Reset so only "*stop"s left unanswered in a row during this watch count towards WATCH_LEFT.
    line.unanswered_stops = 0;
    // Unlike the sync wait, another line's stop request ends the watch whatever time was asked.
    while (!session_must_stop(line) && !told_to_stop_waiting(line)) {
        session_tick(line);
        // Three unanswered in a row win over any other outcome of the same tick.
        if (line.unanswered_stops >= UNANSWERED_STOPS_FOR_SILENCE) {
            outcome = WATCH_LEFT;
            return SESSION_GO_ON;
        }
        if (line.quiet_count != quiet_before && quiet_at == 0)
            quiet_at = line.commands_sent;
        // After a silence, an answer to a "*stop" sent later means a unit answers again, possibly
        // another one.
        if (quiet_at != 0 && line.answered_stop_serial > quiet_at) {
            outcome = WATCH_ANSWERED_AGAIN;
            return SESSION_GO_ON;
        }
        // Once a silence has been seen, the time asked no longer ends the watch: only three
        // unanswered "*stop"s or an answer does.
        if (quiet_at == 0 && session_past(until)) {
            outcome = WATCH_STILL_THERE;
            return SESSION_GO_ON;
        }
    }
    return session_stop_exit(line, err);
}
