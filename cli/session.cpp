/*
 * Runs torvactl's side of the shared core over a serial port: session_ops plugs the port, the
 * pauses and the virtual controls into the core's platform seam, and every command written and
 * byte read is noted in a transcript and, when asked, a trace. Sync and watch loops tick the core
 * and judge the controller from what the transcript recorded: the serial of the last "*stop"
 * answered "ok" and the count of "*stop"s left unanswered. session_open must come first: it resets
 * all of this state, opens the port and installs the seam before the line starts. A failed trace,
 * a vanished box or an interrupt stops every loop through session_must_stop.
 */
#include "cli/session.h"

#include <cerrno>
#include <cstring>

#include "cli/console.h"
#include "cli/session_internal.h"
#include "cli/virtual_controls.h"
#include "core/commands.h"
#include "core/control_ids.h"
#include "core/link.h"
#include "core/operator_actions.h"
#include "core/platform_ops.h"
#include "core/poll_tick.h"
#include "core/serial_port.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/state_machine.h"

// The unanswered check uses ==, so a "*stop" is counted once, at its third empty read, however
// many empty reads follow.
enum {
    // "*stop"s in a row left unanswered that mean the controller is gone.
    UNANSWERED_STOPS_FOR_SILENCE = 3,
    // Empty reads after a "*stop" that make it unanswered: its "ok" comes
    // within about 150 ms at 300 baud. The read's and the batch's own
    // "*stop"s are followed by a pause and the next command, never by a read,
    // so they are not counted.
    EMPTY_READS_FOR_UNANSWERED = 3,
};

// context is the session pointer session_open puts in the platform seam.
static session &session_of(void *context)
{
    return *static_cast<session *>(context);
}

#if defined(__GNUC__)
// Lets GCC check the arguments against the format: the format is argument 4, the variadic ones
// start at 5.
__attribute__((format(printf, 4, 5)))
#endif
int session_fail(session &line, std::FILE *err, int code, const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    // Kept, truncated to the buffer, so session_last_failure can still give it when err is null,
    // as in the station's waits.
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

// ------------------------------------------------------------------ trace

static void note_trace_result(session &line, bool written)
{
    // Only the first failure is recorded. trace_failed then makes session_must_stop true, and
    // session_stop_exit reports this message.
    if (!written && !line.trace_failed) {
        line.trace_failed = true;
        std::snprintf(line.last_failure, sizeof line.last_failure, "cannot write the trace file (%s)",
                      std::strerror(errno));
    }
}

// Each event is one line put out by one call, so the lines of several boxes
// sharing a trace never mix.
static void trace_line(session &line, const char *event, const char *fields)
{
    std::FILE *out = line.options.trace;
    if (!out || line.trace_failed)
        return;
    // Added when several boxes share one trace, so each line says whose bytes it holds.
    char device[PORT_PATH_SIZE + 16] = "";
    if (line.options.trace_names_device)
        std::snprintf(device, sizeof device, ",\"device\":\"%s\"", line.device);
    char text[TRACE_LINE_SIZE];
    std::snprintf(text, sizeof text, "{\"t\":%.6f,\"event\":\"%s\"%s%s}\n", console_monotonic_seconds(), event, device,
                  fields);
    std::fputs(text, out);
    // Flushed per line so the trace is on disk as the run goes; a flush failure or the stream's
    // error flag both count.
    note_trace_result(line, std::fflush(out) == 0 && !std::ferror(out));
}

static void trace_bytes(session &line, const char *event, const unsigned char *bytes, std::size_t count)
{
    if (!line.options.trace || line.trace_failed)
        return;
    char fields[TRACE_LINE_SIZE / 2] = ",\"bytes\":\"";
    std::size_t used = std::strlen(fields);
    // Stops with fewer than 8 bytes left: the longest escape is 6 characters, plus the closing
    // quote and the terminator. Longer writes are cut rather than overrun.
    for (std::size_t i = 0; i < count && used + 8 < sizeof fields; ++i) {
        const unsigned char c = bytes[i];
        int written;
        if (c == '"' || c == '\\')
            written = std::snprintf(fields + used, sizeof fields - used, "\\%c", c);
        else if (c >= 0x20 && c < 0x7f)
            written = std::snprintf(fields + used, sizeof fields - used, "%c", c);
        else
            written = std::snprintf(fields + used, sizeof fields - used, "\\u%04x", c);
        // A negative snprintf result adds nothing.
        used += written > 0 ? static_cast<std::size_t>(written) : 0;
    }
    std::snprintf(fields + used, sizeof fields - used, "\"");
    trace_line(line, event, fields);
}

static void trace_event(session &line, const char *event, const char *detail)
{
    trace_line(line, event, detail);
}

// ------------------------------------------------------------------ transcript

void session_reset_transcript(session &line)
{
    line.transcript_count = 0;
    line.transcript_overflow = false;
}

static void note_command(session &line, const char *bytes, std::size_t count)
{
    // Once full, entries are reused from the start; the newest stays at transcript_count - 1,
    // which is all latest_entry needs.
    if (line.transcript_count == TRANSCRIPT_ENTRIES) {
        // Long waits keep only the latest entry; checks look at short runs.
        line.transcript_overflow = true;
        line.transcript_count = 0;
    }
    transcript_entry &entry = line.transcript[line.transcript_count++];
    std::size_t kept = count < TRANSCRIPT_COMMAND_BYTES - 1 ? count : TRANSCRIPT_COMMAND_BYTES - 1;
    std::memcpy(entry.command, bytes, kept);
    entry.command[kept] = '\0';
    entry.reply_length = 0;
    entry.reply_overflow = false;
    entry.empty_reads = 0;
    // Pre-incremented, so the first command has serial 1. A serial is never 0, and "serial >
    // commands_sent at the start of a wait" means the command was sent during that wait.
    entry.serial = ++line.commands_sent;
}

static transcript_entry *latest_entry(session &line)
{
    // Null before any command has gone out, so bytes read before then are not recorded.
    return line.transcript_count > 0 ? &line.transcript[line.transcript_count - 1] : nullptr;
}

static bool is_stop(const transcript_entry &entry)
{
    return std::strcmp(entry.command, CMD_STOP) == 0;
}

bool session_reply_is_ok(const transcript_entry &entry)
{
    // The whole reply must be exactly REPLY_OK followed by LF or CR LF; an overflowed reply never
    // counts.
    static const char ok_line[] = REPLY_OK "\n";
    static const char ok_cr_line[] = REPLY_OK "\r\n";
    const std::size_t length = static_cast<std::size_t>(entry.reply_length);
    return !entry.reply_overflow &&
           ((length == sizeof ok_line - 1 && std::memcmp(entry.reply, ok_line, length) == 0) ||
            (length == sizeof ok_cr_line - 1 && std::memcmp(entry.reply, ok_cr_line, length) == 0));
}

static void note_reply_byte(session &line, unsigned char byte)
{
    // Any byte at all shows the controller is still talking, so the run of unanswered "*stop"s
    // ends.
    line.unanswered_stops = 0;
    transcript_entry *entry = latest_entry(line);
    if (!entry)
        return;
    // Bytes past TRANSCRIPT_REPLY_BYTES are dropped and the overflow flagged, which makes
    // session_reply_is_ok false.
    if (entry->reply_length < TRANSCRIPT_REPLY_BYTES)
        entry->reply[entry->reply_length++] = byte;
    else
        entry->reply_overflow = true;
    // Checked at each line feed, so a "*stop" is marked answered as soon as its "ok" line is
    // complete.
    if (byte == '\n' && is_stop(*entry) && session_reply_is_ok(*entry))
        line.answered_stop_serial = entry->serial;
}

static void note_empty_read(session &line)
{
    transcript_entry *entry = latest_entry(line);
    if (!entry)
        return;
    ++entry->empty_reads;
    // Only a "*stop" with no reply byte at all counts. quiet_count only grows until the next
    // session_open; unanswered_stops is reset by any reply byte and by session_watch.
    if (is_stop(*entry) && entry->reply_length == 0 && entry->empty_reads == EMPTY_READS_FOR_UNANSWERED) {
        ++line.unanswered_stops;
        ++line.quiet_count;
    }
}

// ------------------------------------------------------------------ the seam

const char *session_setting_label(const char *command)
{
    // Speed commands carry their value after the prefix, so only the prefix is compared; radio
    // commands must match whole.
    for (const speed_setting &speed : speed_settings) {
        if (std::strncmp(command, speed.command_prefix, std::strlen(speed.command_prefix)) == 0)
            return speed.label;
    }
    for (const radio_setting &radio : radio_settings) {
        if (std::strcmp(command, radio.command) == 0)
            return radio.group == GROUP_DIRECTION ? "direction" : "reversing";
    }
    return nullptr;
}

bool session_must_stop(const session &line)
{
    return console_interrupted() || serial_port_gone(line.port) || line.trace_failed;
}

static void note_batch_setting(session &line, const char *command)
{
    const char *label = session_setting_label(command);
    if (!label)
        return;
    write_progress &writing = line.writing;
    // Labels past BATCH_SETTINGS_MAX are not kept, though progress still names them.
    if (writing.sent_count < BATCH_SETTINGS_MAX)
        writing.sent[writing.sent_count++] = label;
    if (line.options.progress) {
        char text[64];
        std::snprintf(text, sizeof text, "writing %s", label);
        session_progress(line, text);
    }
}

static void session_write_bytes(void *context, const char *bytes, std::size_t count)
{
    session &line = session_of(context);
    // After an interrupt, or once the box or the trace failed, nothing more
    // goes out: the command already on its way was finished by the port's
    // write, the rest is left unsent.
    if (session_must_stop(line)) {
        line.write_refused = true;
        return;
    }
    // Noted before the write, so the reply bytes that follow land in this entry.
    note_command(line, bytes, count);
    serial_port_write(line.port, bytes, count);
    // A command written to a box that went away is not listed as sent. latest_entry is not null
    // here, since note_command just made an entry.
    if (line.sending_batch && !serial_port_gone(line.port))
        note_batch_setting(line, latest_entry(line)->command);
    trace_bytes(line, "write", reinterpret_cast<const unsigned char *>(bytes), count);
}

static int session_read_byte(void *context, unsigned char *byte)
{
    session &line = session_of(context);
    // No byte available: counted toward a "*stop" going unanswered.
    if (!serial_port_read_byte(line.port, byte)) {
        note_empty_read(line);
        return 0;
    }
    note_reply_byte(line, *byte);
    trace_bytes(line, "read", byte, 1);
    return 1;
}

static void session_purge_input(void *context)
{
    session &line = session_of(context);
    serial_port_purge_input(line.port);
    trace_event(line, "purge", "");
}

static void session_set_rts(void *context, int raised)
{
    session &line = session_of(context);
    serial_port_set_rts(line.port, raised);
    trace_event(line, "rts", raised ? ",\"raised\":true" : ",\"raised\":false");
}

static void session_sleep_ms(void *context, unsigned milliseconds)
{
    session &line = session_of(context);
    // Skipped when the run must stop, so an interrupt is not held up by a pause.
    if (session_must_stop(line))
        return;
    console_sleep_ms(milliseconds);
    // The pauses of "Read motor" and "Send to motor" hold the window's timer
    // too: the tick after one starts at once, and is not counted late.
    line.last_tick_start = -1.0;
}

static int session_edit_text_length(void *context, int control_id)
{
    // The five control callbacks forward to the virtual controls, where the core reads the asked
    // values and leaves the read-back.
    return virtual_edit_text_length(session_of(context).controls, control_id);
}

static void session_get_edit_text(void *context, int control_id, char *buffer, int capacity)
{
    virtual_get_edit_text(session_of(context).controls, control_id, buffer, capacity);
}

static void session_set_edit_text(void *context, int control_id, const char *text)
{
    virtual_set_edit_text(session_of(context).controls, control_id, text);
}

static int session_get_radio_check(void *context, int control_id)
{
    return virtual_get_radio_check(session_of(context).controls, control_id);
}

static void session_set_radio_check(void *context, int control_id, int checked)
{
    virtual_set_radio_check(session_of(context).controls, control_id, checked);
}

// Nothing is painted: what the read-back filled is taken from the controls.
static void session_request_paint(void *)
{
}

// Positional: the order follows platform_ops's members.
static const platform_ops session_ops = {
    session_write_bytes,
    session_read_byte,
    session_purge_input,
    session_set_rts,
    session_sleep_ms,
    session_edit_text_length,
    session_get_edit_text,
    session_set_edit_text,
    session_get_radio_check,
    session_set_radio_check,
    session_request_paint,
};

// ------------------------------------------------------------------ ticks

// One poll tick, started no sooner than 100 ms after the last one began; one
// that overran starts the next at once, as the window's timer does.
void session_tick(session &line)
{
    // Example, with the 100 ms period: the last tick began at 10.000 s and now is 10.040 s, so the
    // sleep is 60 + 1 = 61 ms; the 1 makes up for the cast's truncation.
    const double period = POLL_PERIOD_MS / 1000.0;
    double now = console_monotonic_seconds();
    if (line.last_tick_start >= 0.0 && now < line.last_tick_start + period)
        console_sleep_ms(static_cast<unsigned>((line.last_tick_start + period - now) * 1000.0) + 1);
    const double started = console_monotonic_seconds();
    // A start 250 ms after the last one is 150 ms late and kept if it is the worst so far. A
    // last_tick_start of -1 (first tick, or after a pause) is never counted late.
    if (line.last_tick_start >= 0.0 && started - (line.last_tick_start + period) > line.worst_tick_lateness)
        line.worst_tick_lateness = started - (line.last_tick_start + period);
    line.last_tick_start = started;
    run_poll_tick(line.core);
}

// The exit for a run that must stop: the box gone, the trace unwritable, or
// an interrupt, in that order, since a box that went away also ends the wait
// an interrupt would.
int session_stop_exit(session &line, std::FILE *err)
{
    // A run stopped in or after a write says what reached the controller.
    char described[SESSION_MESSAGE_SIZE / 2] = "";
    // Only a batch that started has anything to describe.
    if (line.writing.batch_started)
        session_describe_write(line, described, sizeof described);
    const char *writing = !line.writing.batch_started ? ""
                          : line.writing.batch_finished ? " after the write: "
                                                        : " during the write: ";
    if (serial_port_gone(line.port)) {
        return session_fail(line, err, EXIT_FAILED, "the programming box on %s went away (%s)%s%s", line.device,
                            serial_port_error_detail(line.port), writing, described);
    }
    if (line.trace_failed) {
        // The failure is copied out because session_fail formats into last_failure, and reading
        // from it while writing to it is not allowed. The copy is cut to SESSION_MESSAGE_SIZE / 4
        // - 1 characters.
        char trace_failure[SESSION_MESSAGE_SIZE / 4];
        std::memcpy(trace_failure, line.last_failure, sizeof trace_failure - 1);
        trace_failure[sizeof trace_failure - 1] = '\0';
        return session_fail(line, err, EXIT_FAILED, "%s%s%s", trace_failure, writing, described);
    }
    return session_fail(line, err, EXIT_INTERRUPTED, "interrupted%s%s", writing, described);
}

// ------------------------------------------------------------------ opening

static bool choose_device(session &line, const char *asked, std::FILE *err)
{
    // An empty name picks the first candidate, the one `torvactl ports` marks as default.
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
    std::snprintf(line.device, sizeof line.device, "%s", candidates[0].device);
    return true;
}

static void report_open_failure(session &line, port_status status, std::FILE *err)
{
    const char *device = line.device;
    // Each known status gets its own advice; every other status falls to the generic message.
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
    // Any port still open is closed before the reset, so no transcript, count or trace failure
    // carries over from an earlier session.
    serial_port_close(line.port);
    line = session{};
    line.options = chosen;
    line.last_tick_start = -1.0;
    if (!choose_device(line, line.options.device, err))
        return EXIT_FAILED;
    port_status status = serial_port_open(line.port, line.device);
    if (status != PORT_OK) {
        report_open_failure(line, status, err);
        return EXIT_FAILED;
    }
    // Installed before start_line, which writes through these ops.
    line.core.platform = platform_seam{&session_ops, &line};
    session_progress(line, "waking");
    start_line(line.core);
    // start_line may be cut short by an interrupt or a vanished box, reported here like any stop.
    return session_must_stop(line) ? session_stop_exit(line, err) : SESSION_GO_ON;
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
    // Only a session whose port opened has any tick timing to report.
    if (serial_port_is_open(line.port)) {
        // How well the run kept the window's 100 ms pace.
        char fields[64];
        std::snprintf(fields, sizeof fields, ",\"worst_late_ms\":%.1f", line.worst_tick_lateness * 1000.0);
        trace_event(line, "ticks", fields);
    }
    serial_port_close(line.port);
}

// ------------------------------------------------------------------ sync and watch

bool session_past(double deadline)
{
    // A negative deadline is never past.
    return deadline >= 0.0 && console_monotonic_seconds() > deadline;
}

double session_deadline_after(double seconds)
{
    // A negative time means no deadline, shown by -1.
    return seconds < 0.0 ? -1.0 : console_monotonic_seconds() + seconds;
}

// The core keeps a finished "ok" counting until the next byte arrives, and a
// stray line feed finishes the old "ok" again, so a controller long gone would
// still look synced: only an "ok" to a "*stop" sent during this wait counts.
static bool told_to_stop_waiting(const session &line)
{
    // A null flag means nobody can tell the wait to stop.
    return line.options.stop_waiting && line.options.stop_waiting->load();
}

int session_wait_for_sync(session &line, double timeout_seconds, std::FILE *err)
{
    const double deadline = session_deadline_after(timeout_seconds);
    // Example: with 40 commands sent before the wait, only a "*stop" with serial 41 or more,
    // answered "ok", ends it.
    const std::uint64_t began = line.commands_sent;
    // Only an unbounded wait listens to stop_waiting; a bounded one runs until its deadline.
    while (!session_must_stop(line) && !(timeout_seconds < 0.0 && told_to_stop_waiting(line))) {
        session_tick(line);
        if (line.core.comm_state == ST_SYNCED && line.answered_stop_serial > began)
            return SESSION_GO_ON;
        // Checked after the tick, so even a timeout of 0 gets one tick.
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
    std::uint64_t quiet_at = 0;
    // Cleared so "*stop"s left unanswered before this watch do not count toward the three.
    line.unanswered_stops = 0;
    while (!session_must_stop(line) && !told_to_stop_waiting(line)) {
        session_tick(line);
        if (line.unanswered_stops >= UNANSWERED_STOPS_FOR_SILENCE) {
            outcome = WATCH_LEFT;
            return SESSION_GO_ON;
        }
        // Marks the serial reached when the first "*stop" went unanswered. From then on, only a
        // later "*stop" answered "ok" ends the watch as answered again, for example after a swap.
        if (line.quiet_count != quiet_before && quiet_at == 0)
            quiet_at = line.commands_sent;
        if (quiet_at != 0 && line.answered_stop_serial > quiet_at) {
            outcome = WATCH_ANSWERED_AGAIN;
            return SESSION_GO_ON;
        }
        // Once a "*stop" has gone unanswered, the deadline no longer ends the watch: it waits to
        // see whether the unit left or answers again.
        if (quiet_at == 0 && session_past(until)) {
            outcome = WATCH_STILL_THERE;
            return SESSION_GO_ON;
        }
    }
    return session_stop_exit(line, err);
}

// ------------------------------------------------------------------ ports

int session_list_ports(std::FILE *out, std::FILE *err)
{
    port_candidate candidates[PORT_CANDIDATES_MAX];
    // Listed in the same order choose_device uses, so the first is the default; the search rule is
    // printed even when nothing was found.
    int count = serial_port_candidates(candidates, PORT_CANDIDATES_MAX);
    std::fprintf(out, "Looked for: %s\n\n", serial_port_search_rule());
    if (count == 0) {
        std::fprintf(err, "torvactl: no programming box found: plug it in, or name its port with --device\n");
        return EXIT_FAILED;
    }
    for (int i = 0; i < count; ++i)
        std::fprintf(out, "%s %s  %s\n", i == 0 ? "*" : " ", candidates[i].device, candidates[i].note);
    std::fprintf(out, "\ndefault: %s\n", candidates[0].device);
    return EXIT_DONE;
}
