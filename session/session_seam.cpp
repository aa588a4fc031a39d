// The session's side of the core's seam: every byte to and from the box goes
// through here, into the transcript the checks read and into the trace.
#include <cerrno>
#include <cstring>

#include "session/console.h"
#include "session/session_internal.h"
#include "session/virtual_controls.h"
#include "core/commands.h"
#include "core/platform_ops.h"
#include "core/serial_port.h"
#include "core/settings.h"

enum {
    // Empty reads after a "*stop" that make it unanswered: its "ok" comes
    // within about 150 ms at 300 baud. The read's and the batch's own
    // "*stop"s are followed by a pause and the next command, never by a read,
    // so they are not counted.
    EMPTY_READS_FOR_UNANSWERED = 3,
};

static session &session_of(void *context)
{
    return *static_cast<session *>(context);
}

// ------------------------------------------------------------------ trace

static void note_trace_result(session &line, bool written)
{
    if (!written && !line.trace_failed) {
        line.trace_failed = true;
        line.trace_errno = errno;
    }
}

// Bytes as the inside of a JSON string: printable ASCII as it is, a quote and
// a backslash escaped, any other byte as \u00XX, one escape a byte. Only whole
// escapes are written; returns how many characters.
static std::size_t escape_for_trace(const unsigned char *bytes, std::size_t count, char *out, std::size_t size)
{
    std::size_t used = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char c = bytes[i];
        char escaped[8];
        if (c == '"' || c == '\\')
            std::snprintf(escaped, sizeof escaped, "\\%c", c);
        else if (c >= 0x20 && c < 0x7f)
            std::snprintf(escaped, sizeof escaped, "%c", c);
        else
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        const std::size_t length = std::strlen(escaped);
        if (used + length >= size)
            break;
        std::memcpy(out + used, escaped, length);
        used += length;
    }
    if (size > 0)
        out[used] = '\0';
    return used;
}

// Each event is one line put out by one call, so the lines of several boxes
// sharing a trace never mix.
void session_trace_event(session &line, const char *event, const char *fields)
{
    std::FILE *out = line.options.trace;
    if (!out || line.trace_failed)
        return;
    // A device's name may hold any byte (a link named box"A).
    char device[PORT_PATH_SIZE * 6 + 16] = "";
    if (line.options.trace_names_device) {
        std::size_t used = static_cast<std::size_t>(std::snprintf(device, sizeof device, ",\"device\":\""));
        used += escape_for_trace(reinterpret_cast<const unsigned char *>(line.device), std::strlen(line.device),
                                 device + used, sizeof device - used - 1);
        std::snprintf(device + used, sizeof device - used, "\"");
    }
    char text[TRACE_LINE_SIZE + sizeof device];
    std::snprintf(text, sizeof text, "{\"t\":%.6f,\"event\":\"%s\"%s%s}\n", console_monotonic_seconds(), event, device,
                  fields);
    std::fputs(text, out);
    note_trace_result(line, std::fflush(out) == 0 && !std::ferror(out));
}

static void trace_bytes(session &line, const char *event, const unsigned char *bytes, std::size_t count)
{
    if (!line.options.trace || line.trace_failed)
        return;
    char fields[TRACE_LINE_SIZE / 2] = ",\"bytes\":\"";
    std::size_t used = std::strlen(fields);
    used += escape_for_trace(bytes, count, fields + used, sizeof fields - used - 1);
    std::snprintf(fields + used, sizeof fields - used, "\"");
    session_trace_event(line, event, fields);
}

// ------------------------------------------------------------------ transcript

void session_reset_transcript(session &line)
{
    line.transcript_count = 0;
    line.transcript_overflow = false;
}

static void note_command(session &line, const char *bytes, std::size_t count)
{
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
    entry.counted_unanswered = false;
    entry.serial = ++line.commands_sent;
}

static transcript_entry *latest_entry(session &line)
{
    return line.transcript_count > 0 ? &line.transcript[line.transcript_count - 1] : nullptr;
}

static bool is_stop(const transcript_entry &entry)
{
    return std::strcmp(entry.command, CMD_STOP) == 0;
}

bool session_reply_is_ok(const transcript_entry &entry)
{
    static const char ok_line[] = REPLY_OK "\n";
    static const char ok_cr_line[] = REPLY_OK "\r\n";
    const std::size_t length = static_cast<std::size_t>(entry.reply_length);
    return !entry.reply_overflow &&
           ((length == sizeof ok_line - 1 && std::memcmp(entry.reply, ok_line, length) == 0) ||
            (length == sizeof ok_cr_line - 1 && std::memcmp(entry.reply, ok_cr_line, length) == 0));
}

static void note_reply_byte(session &line, unsigned char byte)
{
    line.unanswered_stops = 0;
    transcript_entry *entry = latest_entry(line);
    if (!entry)
        return;
    if (entry->reply_length < TRANSCRIPT_REPLY_BYTES)
        entry->reply[entry->reply_length++] = byte;
    else
        entry->reply_overflow = true;
    if (byte == '\n' && is_stop(*entry) && !entry->counted_unanswered && session_reply_is_ok(*entry))
        line.answered_stop_serial = entry->serial;
}

static void note_empty_read(session &line)
{
    transcript_entry *entry = latest_entry(line);
    if (!entry)
        return;
    ++entry->empty_reads;
    if (is_stop(*entry) && entry->reply_length == 0 && entry->empty_reads == EMPTY_READS_FOR_UNANSWERED) {
        entry->counted_unanswered = true;
        ++line.unanswered_stops;
        ++line.quiet_count;
    }
}

// ------------------------------------------------------------------ the seam

const char *session_setting_label(const char *command)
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
    note_command(line, bytes, count);
    serial_port_write(line.port, bytes, count);
    line.command_written_at = console_monotonic_seconds();
    line.command_just_written = true;
    if (line.sending_batch && !serial_port_gone(line.port))
        note_batch_setting(line, latest_entry(line)->command);
    trace_bytes(line, "write", reinterpret_cast<const unsigned char *>(bytes), count);
    session_show_life(line);
}

static int session_read_byte(void *context, unsigned char *byte)
{
    session &line = session_of(context);
    line.command_just_written = false;
    const int got = serial_port_read_byte(line.port, byte);
    session_show_life(line);
    if (!got) {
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
    session_trace_event(line, "purge", "");
}

static void session_set_rts(void *context, int raised)
{
    session &line = session_of(context);
    line.command_just_written = false;
    serial_port_set_rts(line.port, raised);
    session_trace_event(line, "rts", raised ? ",\"raised\":true" : ",\"raised\":false");
}

static void session_sleep_ms(void *context, unsigned milliseconds)
{
    session &line = session_of(context);
    if (session_must_stop(line))
        return;
    const double from = line.command_just_written ? line.command_written_at : console_monotonic_seconds();
    line.command_just_written = false;
    console_sleep_until(from + milliseconds / 1000.0);
    session_show_life(line);
    // The pauses of "Read motor" and "Send to motor" hold the window's timer
    // too: the tick after one starts at once, and is not counted late.
    line.last_tick_start = -1.0;
}

static int session_edit_text_length(void *context, int control_id)
{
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

platform_seam session_platform(session &line)
{
    return platform_seam{&session_ops, &line};
}
