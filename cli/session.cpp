#include "cli/session.h"

#include <cstdarg>
#include <cstring>

#include "cli/console.h"
#include "cli/virtual_controls.h"
#include "core/commands.h"
#include "core/control_ids.h"
#include "core/line.h"
#include "core/link.h"
#include "core/operator_actions.h"
#include "core/platform_ops.h"
#include "core/poll_tick.h"
#include "core/serial_port.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/state_machine.h"

enum {
    // Commands the read-back chain sends after "Read motor"'s "*stop".
    READ_BACK_QUERIES = 7,
    READ_BACK_TRIES = 3,
    // Ticks after the chain in which nothing but the "*stop" cadence's "ok"
    // may arrive: a reply still coming then belonged to an earlier query.
    QUIET_TICKS_AFTER_READ_BACK = 4,
    // "*stop"s in a row left unanswered that mean the controller is gone.
    UNANSWERED_STOPS_FOR_SILENCE = 3,
    TRANSCRIPT_ENTRIES = 32,
    REPLY_BYTES = 64,
    COMMAND_BYTES = 16,
};

// One command and every byte read after it until the next command.
struct transcript_entry {
    char command[COMMAND_BYTES];
    unsigned char reply[REPLY_BYTES];
    int reply_length;
    bool reply_overflow;
};

static session_options options;
static char device[PORT_PATH_SIZE];
static transcript_entry transcript[TRANSCRIPT_ENTRIES];
static int transcript_count;
static bool transcript_overflow;
static bool sending_batch;
static bool write_refused;
static int unanswered_stops;
static double last_tick_start = -1.0;
// A byte came in since the current sync wait began.
static bool heard_since_wait;
static char last_failure[SESSION_MESSAGE_SIZE];
// The core's line to the controller on the port.
static torva_line core_line;

#if defined(__GNUC__)
__attribute__((format(printf, 3, 4)))
#endif
static int fail(std::FILE *err, int code, const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(last_failure, sizeof last_failure, format, args);
    va_end(args);
    std::fprintf(err, "torvactl: %s\n", last_failure);
    return code;
}

const char *session_last_failure(void)
{
    return last_failure;
}

static void progress(const char *text)
{
    if (options.progress)
        std::fprintf(stderr, "torvactl: %s\n", text);
}

// ------------------------------------------------------------------ trace

static void trace_bytes(const char *event, const unsigned char *bytes, std::size_t count)
{
    std::FILE *out = options.trace;
    if (!out)
        return;
    std::fprintf(out, "{\"t\":%.6f,\"event\":\"%s\",\"bytes\":\"", console_monotonic_seconds(), event);
    for (std::size_t i = 0; i < count; ++i) {
        unsigned char c = bytes[i];
        if (c == '"' || c == '\\')
            std::fprintf(out, "\\%c", c);
        else if (c >= 0x20 && c < 0x7f)
            std::fputc(c, out);
        else
            std::fprintf(out, "\\u%04x", c);
    }
    std::fputs("\"}\n", out);
    std::fflush(out);
}

static void trace_event(const char *event, const char *detail)
{
    if (options.trace) {
        std::fprintf(options.trace, "{\"t\":%.6f,\"event\":\"%s\"%s}\n", console_monotonic_seconds(), event, detail);
        std::fflush(options.trace);
    }
}

// ------------------------------------------------------------------ transcript

static void reset_transcript(void)
{
    transcript_count = 0;
    transcript_overflow = false;
}

static void note_command(const char *bytes, std::size_t count)
{
    if (transcript_count > 0) {
        const transcript_entry &last = transcript[transcript_count - 1];
        if (std::strcmp(last.command, CMD_STOP) == 0 && last.reply_length == 0 && !last.reply_overflow)
            ++unanswered_stops;
    }
    if (transcript_count == TRANSCRIPT_ENTRIES) {
        // Long waits keep only the latest entry; checks look at short runs.
        transcript_overflow = true;
        transcript_count = 0;
    }
    transcript_entry &entry = transcript[transcript_count++];
    std::size_t kept = count < COMMAND_BYTES - 1 ? count : COMMAND_BYTES - 1;
    std::memcpy(entry.command, bytes, kept);
    entry.command[kept] = '\0';
    entry.reply_length = 0;
    entry.reply_overflow = false;
}

static void note_reply_byte(unsigned char byte)
{
    unanswered_stops = 0;
    heard_since_wait = true;
    if (transcript_count == 0)
        return;
    transcript_entry &entry = transcript[transcript_count - 1];
    if (entry.reply_length < REPLY_BYTES)
        entry.reply[entry.reply_length++] = byte;
    else
        entry.reply_overflow = true;
}

// ------------------------------------------------------------------ the seam

static const char *setting_label_of(const char *command)
{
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

static void session_write_bytes(void *, const char *bytes, std::size_t count)
{
    // After an interrupt nothing more goes out: the command already on its
    // way was finished by the port's write, the rest is left unsent.
    if (console_interrupted()) {
        write_refused = true;
        return;
    }
    note_command(bytes, count);
    if (sending_batch && options.progress) {
        const char *label = setting_label_of(transcript[transcript_count - 1].command);
        if (label) {
            char line[64];
            std::snprintf(line, sizeof line, "writing %s", label);
            progress(line);
        }
    }
    serial_port_write(bytes, count);
    trace_bytes("write", reinterpret_cast<const unsigned char *>(bytes), count);
}

static int session_read_byte(void *, unsigned char *byte)
{
    if (!serial_port_read_byte(byte))
        return 0;
    note_reply_byte(*byte);
    trace_bytes("read", byte, 1);
    return 1;
}

static void session_purge_input(void *)
{
    serial_port_purge_input();
    trace_event("purge", "");
}

static void session_set_rts(void *, int raised)
{
    serial_port_set_rts(raised);
    trace_event("rts", raised ? ",\"raised\":true" : ",\"raised\":false");
}

static void session_sleep_ms(void *, unsigned milliseconds)
{
    if (!console_interrupted())
        console_sleep_ms(milliseconds);
}

// The session is still one per process: its entries need no context to find it.
static const platform_ops session_ops = {
    session_write_bytes,
    session_read_byte,
    session_purge_input,
    session_set_rts,
    session_sleep_ms,
    virtual_seam_edit_text_length,
    virtual_seam_get_edit_text,
    virtual_seam_set_edit_text,
    virtual_seam_get_radio_check,
    virtual_seam_set_radio_check,
    virtual_seam_request_paint,
};

// ------------------------------------------------------------------ ticks

// One poll tick, started no sooner than 100 ms after the last one began; one
// that overran starts the next at once, as the window's timer does.
static void run_tick(void)
{
    const double period = POLL_PERIOD_MS / 1000.0;
    double now = console_monotonic_seconds();
    if (last_tick_start >= 0.0 && now < last_tick_start + period)
        console_sleep_ms(static_cast<unsigned>((last_tick_start + period - now) * 1000.0) + 1);
    last_tick_start = console_monotonic_seconds();
    run_poll_tick(core_line);
}

static int interrupted_exit(std::FILE *err)
{
    return fail(err, EXIT_INTERRUPTED, "interrupted");
}

// ------------------------------------------------------------------ opening

static bool choose_device(const char *asked, std::FILE *err)
{
    if (asked[0] != '\0') {
        std::snprintf(device, sizeof device, "%s", asked);
        return true;
    }
    port_candidate candidates[PORT_CANDIDATES_MAX];
    if (serial_port_candidates(candidates, PORT_CANDIDATES_MAX) == 0) {
        fail(err, EXIT_FAILED, "no programming box found: plug it in, or name its port with --device "
                               "(see 'torvactl ports')");
        return false;
    }
    std::snprintf(device, sizeof device, "%s", candidates[0].device);
    return true;
}

static void report_open_failure(port_status status, std::FILE *err)
{
    switch (status) {
    case PORT_NOT_FOUND:
        fail(err, EXIT_FAILED, "%s does not exist: is the programming box plugged in?", device);
        break;
    case PORT_NO_ACCESS:
        fail(err, EXIT_FAILED, "no permission to open %s (on Linux, add yourself to the group 'dialout')", device);
        break;
    case PORT_BUSY:
        fail(err, EXIT_FAILED, "%s is in use by another program (another torvactl, or the Torva window?)", device);
        break;
    case PORT_NOT_SERIAL:
        fail(err, EXIT_FAILED, "%s is not a serial port (%s)", device, serial_port_error_detail());
        break;
    default:
        fail(err, EXIT_FAILED, "cannot set up the serial line on %s (%s)", device, serial_port_error_detail());
        break;
    }
}

int session_open(const session_options &chosen, std::FILE *err)
{
    options = chosen;
    if (!choose_device(options.device, err))
        return EXIT_FAILED;
    port_status status = serial_port_open(device);
    if (status != PORT_OK) {
        report_open_failure(status, err);
        return EXIT_FAILED;
    }
    last_tick_start = -1.0;
    unanswered_stops = 0;
    clear_virtual_controls();
    reset_link(core_line);
    reset_protocol(core_line);
    reset_operator_actions(core_line);
    reset_transcript();
    core_line.platform = platform_seam{&session_ops, nullptr};
    progress("waking");
    start_line(core_line);
    return console_interrupted() ? interrupted_exit(err) : SESSION_GO_ON;
}

const char *session_device(void)
{
    return device;
}

void session_close(void)
{
    serial_port_close();
}

// ------------------------------------------------------------------ sync

static bool past(double deadline)
{
    return deadline >= 0.0 && console_monotonic_seconds() > deadline;
}

static double deadline_after(double seconds)
{
    return seconds < 0.0 ? -1.0 : console_monotonic_seconds() + seconds;
}

// The core keeps a finished "ok" counting until the next byte arrives, so a
// controller long gone would still look synced: only an "ok" read during this
// wait is an answer.
int session_wait_for_sync(double timeout_seconds, std::FILE *err)
{
    const double deadline = deadline_after(timeout_seconds);
    heard_since_wait = false;
    while (!console_interrupted()) {
        run_tick();
        if (core_line.comm_state == ST_SYNCED && heard_since_wait)
            return SESSION_GO_ON;
        if (past(deadline)) {
            return fail(err, EXIT_FAILED, "no answer from the controller on %s within %g s: is the motor powered?",
                        device, timeout_seconds);
        }
    }
    return interrupted_exit(err);
}

int session_wait_for_silence(std::FILE *err)
{
    unanswered_stops = 0;
    while (!console_interrupted()) {
        run_tick();
        if (unanswered_stops >= UNANSWERED_STOPS_FOR_SILENCE)
            return SESSION_GO_ON;
    }
    return interrupted_exit(err);
}

// ------------------------------------------------------------------ read-back

static bool in_read_back(std::int32_t state)
{
    switch (state) {
    case ST_READ_START: case ST_WAIT_DIR: case ST_WAIT_RMD: case ST_WAIT_INFO:
    case ST_WAIT_VERS: case ST_WAIT_SPB: case ST_WAIT_SPN: case ST_WAIT_SPP:
        return true;
    default:
        return false;
    }
}

// A reply as a controller sends it: printable characters, no longer than any
// reply, an optional carriage return, one line feed, and nothing after.
static bool is_clean_reply(const transcript_entry &entry)
{
    int length = entry.reply_length;
    if (entry.reply_overflow || length < 2 || entry.reply[length - 1] != '\n')
        return false;
    --length;
    if (entry.reply[length - 1] == '\r')
        --length;
    if (length < 1 || length > RX_LONGEST_REPLY)
        return false;
    for (int i = 0; i < length; ++i) {
        if (entry.reply[i] < 0x20 || entry.reply[i] > 0x7e)
            return false;
    }
    return true;
}

// After the chain only the cadence's "*stop" may go out, answered by "ok" or
// not yet answered.
static bool is_quiet_after_read_back(const transcript_entry &entry)
{
    if (std::strcmp(entry.command, CMD_STOP) != 0)
        return false;
    static const char ok_line[] = REPLY_OK "\n";
    return !entry.reply_overflow && entry.reply_length < static_cast<int>(sizeof ok_line) &&
           std::memcmp(entry.reply, ok_line, static_cast<std::size_t>(entry.reply_length)) == 0;
}

// Entry 0 is "Read motor"'s "*stop", then one entry per query.
static bool read_back_was_undisturbed(void)
{
    if (transcript_overflow || transcript_count < 1 + READ_BACK_QUERIES)
        return false;
    for (int i = 1; i <= READ_BACK_QUERIES; ++i) {
        if (std::strcmp(transcript[i].command, CMD_STOP) == 0 || !is_clean_reply(transcript[i]))
            return false;
    }
    for (int i = 1 + READ_BACK_QUERIES; i < transcript_count; ++i) {
        if (!is_quiet_after_read_back(transcript[i]))
            return false;
    }
    return true;
}

static void show_read_progress(int &shown)
{
    int queries = transcript_count - 1;
    if (queries > shown && queries <= READ_BACK_QUERIES) {
        shown = queries;
        char line[32];
        std::snprintf(line, sizeof line, "reading %d/%d", queries, READ_BACK_QUERIES);
        progress(line);
    }
}

enum read_back_outcome { READ_BACK_DONE, READ_BACK_DISTURBED, READ_BACK_STALLED, READ_BACK_INTERRUPTED };

static read_back_outcome run_read_back(double timeout_seconds)
{
    reset_transcript();
    on_operator_command(core_line, ID_BUTTON_READ, 0);
    const double deadline = deadline_after(timeout_seconds);
    int shown = 0;
    bool completed = false;
    while (!completed) {
        if (console_interrupted())
            return READ_BACK_INTERRUPTED;
        std::int32_t before = core_line.comm_state;
        run_tick();
        show_read_progress(shown);
        completed = before == ST_WAIT_SPP && core_line.comm_state == ST_SYNCED;
        // Cut short, by silence or anything else that left the chain.
        if (!completed && !in_read_back(core_line.comm_state))
            return READ_BACK_DISTURBED;
        if (!completed && past(deadline))
            return READ_BACK_STALLED;
    }
    for (int i = 0; i < QUIET_TICKS_AFTER_READ_BACK && !console_interrupted(); ++i)
        run_tick();
    if (console_interrupted())
        return READ_BACK_INTERRUPTED;
    return read_back_was_undisturbed() ? READ_BACK_DONE : READ_BACK_DISTURBED;
}

static const radio_setting *checked_radio(setting_group group)
{
    for (const radio_setting &radio : radio_settings) {
        if (radio.group == group && virtual_get_radio_check(radio.radio_id))
            return &radio;
    }
    return nullptr;
}

static void take_reading(motor_reading &reading)
{
    std::snprintf(reading.idnum, sizeof reading.idnum, "%s", core_line.idnum_text);
    std::snprintf(reading.code, sizeof reading.code, "%s", core_line.code_text);
    for (int i = 0; i < SPEED_SETTING_COUNT; ++i) {
        virtual_get_edit_text(speed_settings[i].edit_id, reading.speed_text[i], READING_TEXT_SIZE);
        reading.speed_valid[i] = parse_speed_reply(reading.speed_text[i], reading.speed[i]);
    }
    reading.direction = checked_radio(GROUP_DIRECTION);
    reading.reversing = checked_radio(GROUP_REVERSING);
}

static int check_speeds_are_numbers(const motor_reading &reading, std::FILE *err)
{
    for (int i = 0; i < SPEED_SETTING_COUNT; ++i) {
        if (!reading.speed_valid[i]) {
            return fail(err, EXIT_FAILED, "the controller's %s speed reply is not a number: \"%s\"",
                        speed_settings[i].label, reading.speed_text[i]);
        }
    }
    return SESSION_GO_ON;
}

int session_read(motor_reading &reading, std::FILE *err)
{
    for (int attempt = 1; attempt <= READ_BACK_TRIES; ++attempt) {
        if (attempt > 1) {
            progress("the line was disturbed; reading again");
            int synced = session_wait_for_sync(options.timeout_seconds, err);
            if (synced != SESSION_GO_ON)
                return synced;
        }
        switch (run_read_back(options.timeout_seconds)) {
        case READ_BACK_DONE:
            take_reading(reading);
            return check_speeds_are_numbers(reading, err);
        case READ_BACK_INTERRUPTED: return interrupted_exit(err);
        case READ_BACK_STALLED:
            return fail(err, EXIT_FAILED,
                        "the read-back from %s stalled for %g s: check the cable and the motor's power", device,
                        options.timeout_seconds);
        case READ_BACK_DISTURBED: break;
        }
    }
    return fail(err, EXIT_FAILED, "the replies from %s were garbled %d times in a row: check the cable and the line",
                device, READ_BACK_TRIES);
}

// ------------------------------------------------------------------ write

static void put_asked_values(const motor_values &asked)
{
    clear_virtual_controls();
    for (int i = 0; i < SPEED_SETTING_COUNT; ++i) {
        if (asked.has_speed[i]) {
            char text[16];
            std::snprintf(text, sizeof text, "%d", asked.speed[i]);
            virtual_set_edit_text(speed_settings[i].edit_id, text);
        }
    }
    if (asked.direction)
        virtual_set_radio_check(asked.direction->radio_id, 1);
    if (asked.reversing)
        virtual_set_radio_check(asked.reversing->radio_id, 1);
}

// The settings the batch put on the wire, for the interrupted run's message.
static void list_sent_settings(char *list, std::size_t size)
{
    list[0] = '\0';
    std::size_t used = 0;
    for (int i = 0; i < transcript_count; ++i) {
        const char *label = setting_label_of(transcript[i].command);
        if (!label || used >= size)
            continue;
        int written = std::snprintf(list + used, size - used, "%s%s", used ? ", " : "", label);
        if (written > 0)
            used += static_cast<std::size_t>(written);
    }
}

int session_write(const motor_values &asked, std::FILE *err)
{
    put_asked_values(asked);
    reset_transcript();
    write_refused = false;
    sending_batch = true;
    on_operator_command(core_line, ID_BUTTON_SEND, 0);
    sending_batch = false;
    if (!console_interrupted())
        return SESSION_GO_ON;
    char sent[160];
    list_sent_settings(sent, sizeof sent);
    return fail(err, EXIT_INTERRUPTED, "interrupted during the write: sent %s; %s", sent[0] ? sent : "nothing",
                write_refused ? "the rest was not sent" : "nothing was left to send");
}

// ------------------------------------------------------------------ ports

int session_list_ports(std::FILE *out, std::FILE *err)
{
    port_candidate candidates[PORT_CANDIDATES_MAX];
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
