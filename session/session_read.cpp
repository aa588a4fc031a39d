// The read-back and the write over the session: what makes a reading
// trusted, and what a write says it sent.
#include <cstring>

#include "session/session_internal.h"
#include "session/virtual_controls.h"
#include "core/commands.h"
#include "core/control_ids.h"
#include "core/link.h"
#include "core/operator_actions.h"
#include "core/settings.h"
#include "core/state_machine.h"

enum {
    // Commands the read-back chain sends after "Read motor"'s "*stop".
    READ_BACK_QUERIES = 7,
    // Read-back attempts before the replies count as garbled; the same odd value must also come
    // back on each of them.
    READ_BACK_TRIES = 3,
    // Ticks after the chain in which nothing but the "*stop" cadence's "ok"
    // may arrive: a reply still coming then belonged to an earlier query.
    QUIET_TICKS_AFTER_READ_BACK = 4,
    // Entries of the chain: "*stop", "*dir?", "*rmd?", then the rest.
    DIR_ENTRY = 1,
    RMD_ENTRY = 2,
    // Room for every query's reply at its full transcript size plus a line feed each, and the
    // terminating null: 7 × 65 + 1 = 456 bytes.
    SIGNATURE_SIZE = READ_BACK_QUERIES * (TRANSCRIPT_REPLY_BYTES + 1) + 1,
};

// The states of the read-back chain from its start to waiting for the last reply; leaving them
// before completion means the chain was cut short.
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
    // At least one character and the line feed, which must be the last byte read.
    if (entry.reply_overflow || length < 2 || entry.reply[length - 1] != '\n')
        return false;
    --length;
    // Example: "ok\r\n" has length 4; dropping the line feed gives 3, dropping the carriage return
    // gives 2 text bytes.
    if (entry.reply[length - 1] == '\r')
        --length;
    if (length < 1 || length > RX_LONGEST_REPLY)
        return false;
    for (int i = 0; i < length; ++i) {
        // Only printable ASCII (0x20 to 0x7e); any control byte or high byte marks the entry
        // disturbed.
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
    // The reply must be a prefix of the ok line, the empty one included, so a "*stop" not yet
    // answered or still being answered passes, while any other byte fails.
    return !entry.reply_overflow && entry.reply_length < static_cast<int>(sizeof ok_line) &&
           std::memcmp(entry.reply, ok_line, static_cast<std::size_t>(entry.reply_length)) == 0;
}

// Entry 0 is "Read motor"'s "*stop", then one entry per query.
static bool read_back_was_undisturbed(const session &line)
{
    // Fewer entries than the "*stop" and its seven queries means the chain never sent them all.
    if (line.transcript_overflow || line.transcript_count < 1 + READ_BACK_QUERIES)
        return false;
    for (int i = 1; i <= READ_BACK_QUERIES; ++i) {
        // A "*stop" among the query entries means the cadence broke into the chain.
        if (std::strcmp(line.transcript[i].command, CMD_STOP) == 0 || !is_clean_reply(line.transcript[i]))
            return false;
    }
    // The entries left come from the quiet ticks run after the chain.
    for (int i = 1 + READ_BACK_QUERIES; i < line.transcript_count; ++i) {
        if (!is_quiet_after_read_back(line.transcript[i]))
            return false;
    }
    return true;
}

// The reply line of a clean entry, without its line feed (a carriage return
// before it stays).
static void reply_text(const transcript_entry &entry, char *text, std::size_t size)
{
    // Drops the last byte, the line feed of a clean reply; a zero length gives an empty text, and
    // a long one is cut to fit size.
    std::size_t length = entry.reply_length > 0 ? static_cast<std::size_t>(entry.reply_length - 1) : 0;
    if (length >= size)
        length = size - 1;
    std::memcpy(text, entry.reply, length);
    text[length] = '\0';
}

static void show_read_progress(const session &line, int &shown)
{
    // Entries minus the read's own "*stop" are the queries sent so far; shown keeps each count
    // printed once and stops beyond seven.
    int queries = line.transcript_count - 1;
    if (queries > shown && queries <= READ_BACK_QUERIES) {
        shown = queries;
        char text[32];
        std::snprintf(text, sizeof text, "reading %d/%d", queries, READ_BACK_QUERIES);
        session_progress(line, text);
    }
}

enum read_back_outcome { READ_BACK_DONE, READ_BACK_DISTURBED, READ_BACK_STALLED, READ_BACK_STOPPED };

static read_back_outcome run_read_back(session &line, double timeout_seconds)
{
    session_reset_transcript(line);
    on_operator_command(line.core, ID_BUTTON_READ, 0);
    const double deadline = session_deadline_after(timeout_seconds);
    int shown = 0;
    bool completed = false;
    while (!completed) {
        if (session_must_stop(line))
            return READ_BACK_STOPPED;
        std::int32_t before = line.core.comm_state;
        session_tick(line);
        show_read_progress(line, shown);
        // Complete only on the tick that moves from waiting for the last reply to synced, that is,
        // when the last query was answered.
        completed = before == ST_WAIT_SPP && line.core.comm_state == ST_SYNCED;
        // Cut short, by silence or anything else that left the chain.
        if (!completed && !in_read_back(line.core.comm_state))
            return READ_BACK_DISTURBED;
        if (!completed && session_past(deadline))
            return READ_BACK_STALLED;
    }
    // A reply still arriving from an earlier query lands in the transcript during these ticks and
    // then fails the undisturbed check.
    for (int i = 0; i < QUIET_TICKS_AFTER_READ_BACK && !session_must_stop(line); ++i)
        session_tick(line);
    if (session_must_stop(line))
        return READ_BACK_STOPPED;
    return read_back_was_undisturbed(line) ? READ_BACK_DONE : READ_BACK_DISTURBED;
}

// Radios come from the replies themselves by the exact rule; the core's own
// reading of them takes leading digits, as the window always has.
static void take_reading(const session &line, motor_reading &reading)
{
    // The two texts are copied as the core holds them; the speeds are read back from the virtual
    // edit controls and parsed here.
    std::snprintf(reading.idnum, sizeof reading.idnum, "%s", line.core.idnum_text);
    std::snprintf(reading.code, sizeof reading.code, "%s", line.core.code_text);
    for (int i = 0; i < SPEED_SETTING_COUNT; ++i) {
        virtual_get_edit_text(line.controls, speed_settings[i].edit_id, reading.speed_text[i], READING_TEXT_SIZE);
        reading.speed_valid[i] = parse_speed_reply(reading.speed_text[i], reading.speed[i]);
    }
    char text[TRANSCRIPT_REPLY_BYTES + 1];
    // Direction and reversing come from the raw reply text; a text matching no known value gives
    // null, which reading_is_odd counts.
    reply_text(line.transcript[DIR_ENTRY], text, sizeof text);
    reading.direction = radio_for_reply_text(GROUP_DIRECTION, text);
    reply_text(line.transcript[RMD_ENTRY], text, sizeof text);
    reading.reversing = radio_for_reply_text(GROUP_REVERSING, text);
}

static bool reading_is_odd(const motor_reading &reading)
{
    // A single invalid speed or unknown radio makes the whole reading odd.
    for (bool valid : reading.speed_valid) {
        if (!valid)
            return true;
    }
    return !reading.direction || !reading.reversing;
}

// Every reply of the chain, for telling a value the controller keeps from
// one the line garbled.
static void chain_signature(const session &line, char *signature, std::size_t size)
{
    std::size_t used = 0;
    signature[0] = '\0';
    // Once a cut-short snprintf pushes used to size or beyond, the loop stops writing.
    for (int i = 1; i <= READ_BACK_QUERIES && used < size; ++i) {
        char text[TRANSCRIPT_REPLY_BYTES + 1];
        reply_text(line.transcript[i], text, sizeof text);
        int written = std::snprintf(signature + used, size - used, "%s\n", text);
        if (written > 0)
            used += static_cast<std::size_t>(written);
    }
}

static bool a_query_was_answered(const session &line)
{
    for (int i = 0; i < line.transcript_count; ++i) {
        const transcript_entry &entry = line.transcript[i];
        // Skips the cadence's "*stop"s, empty replies and bare "ok"s, so only a query's real
        // answer counts.
        if (std::strcmp(entry.command, CMD_STOP) != 0 && entry.reply_length > 0 && !session_reply_is_ok(entry))
            return true;
    }
    return false;
}

bool session_read_was_answered(const session &line)
{
    return line.read_answered;
}

static int check_speeds_are_numbers(session &line, const motor_reading &reading, std::FILE *err)
{
    for (int i = 0; i < SPEED_SETTING_COUNT; ++i) {
        if (!reading.speed_valid[i]) {
            return session_fail(line, err, EXIT_FAILED, "the controller's %s speed reply is not a number: \"%s\"",
                                speed_settings[i].label, reading.speed_text[i]);
        }
    }
    return SESSION_GO_ON;
}

int session_read(session &line, motor_reading &reading, std::FILE *err)
{
    char first_signature[SIGNATURE_SIZE] = "";
    int same_odd_reads = 0;
    // Accumulates over every try, so a query answered on a disturbed try still shows a controller
    // was there.
    line.read_answered = false;
    for (int attempt = 1; attempt <= READ_BACK_TRIES; ++attempt) {
        if (attempt > 1) {
            session_progress(line, "the line was disturbed; reading again");
            // Each retry first waits for a fresh sync, so it starts from a line the controller has
            // just answered.
            int synced = session_wait_for_sync(line, line.options.timeout_seconds, err);
            if (synced != SESSION_GO_ON)
                return synced;
        }
        const read_back_outcome outcome = run_read_back(line, line.options.timeout_seconds);
        line.read_answered = line.read_answered || a_query_was_answered(line);
        switch (outcome) {
        case READ_BACK_DONE: break;
        case READ_BACK_STOPPED: return session_stop_exit(line, err);
        case READ_BACK_STALLED:
            return session_fail(line, err, EXIT_FAILED,
                                "the read-back from %s stalled for %g s: check the cable and the motor's power",
                                line.device, line.options.timeout_seconds);
        // A disturbed try adds no odd read, so after one the same odd value can no longer reach
        // READ_BACK_TRIES and the garbled failure follows.
        case READ_BACK_DISTURBED: continue;
        }
        take_reading(line, reading);
        if (!reading_is_odd(reading))
            return SESSION_GO_ON;
        char signature[SIGNATURE_SIZE];
        chain_signature(line, signature, sizeof signature);
        // The first odd read counts and keeps its signature; later ones count only when they match
        // it. Signatures A, A, A reach 3 and are accepted; A, B, A reach 2 and fail as garbled.
        if (same_odd_reads == 0 || std::strcmp(signature, first_signature) == 0)
            ++same_odd_reads;
        if (same_odd_reads == 1)
            std::snprintf(first_signature, sizeof first_signature, "%s", signature);
    }
    // The same odd value on every try is what the controller holds.
    if (same_odd_reads == READ_BACK_TRIES)
        return check_speeds_are_numbers(line, reading, err);
    return session_fail(line, err, EXIT_FAILED,
                        "the replies from %s were garbled %d times in a row: check the cable and the line",
                        line.device, READ_BACK_TRIES);
}

// ------------------------------------------------------------------ write

static int put_asked_values(virtual_controls &controls, const motor_values &asked)
{
    // Cleared first, so every value not asked is empty and the send leaves it out.
    clear_virtual_controls(controls);
    int count = 0;
    for (int i = 0; i < SPEED_SETTING_COUNT; ++i) {
        if (asked.has_speed[i]) {
            char text[16];
            std::snprintf(text, sizeof text, "%d", asked.speed[i]);
            virtual_set_edit_text(controls, speed_settings[i].edit_id, text);
            ++count;
        }
    }
    if (asked.direction)
        virtual_set_radio_check(controls, asked.direction->radio_id, 1);
    if (asked.reversing)
        virtual_set_radio_check(controls, asked.reversing->radio_id, 1);
    // The number of settings asked, compared afterwards with how many went out.
    return count + (asked.direction ? 1 : 0) + (asked.reversing ? 1 : 0);
}

void session_note_verify(session &line, verify_progress progress)
{
    line.writing.verify = progress;
}

void session_describe_write(const session &line, char *text, std::size_t size)
{
    const write_progress &writing = line.writing;
    std::size_t used = 0;
    // Appends at used; once truncation pushes used to size or beyond, later parts are dropped.
    const auto add = [&](const char *part) {
        if (used < size) {
            int written = std::snprintf(text + used, size - used, "%s", part);
            if (written > 0)
                used += static_cast<std::size_t>(written);
        }
    };
    text[0] = '\0';
    add(writing.sent_count == 0 ? "sent nothing" : "sent ");
    for (int i = 0; i < writing.sent_count; ++i) {
        add(i > 0 ? ", " : "");
        add(writing.sent[i]);
    }
    if (writing.sent_count > 0)
        add(writing.batch_finished ? " (all asked)" : "; the rest was not sent");
    // Indexed in verify_progress order, so a verify still marked running when this is described
    // reads as cut short.
    static const char *const verify_words[] = {"; the verifying read did not run", "; the verifying read was cut short",
                                               "; the verifying read ran"};
    add(verify_words[writing.verify]);
}

int session_write(session &line, const motor_values &asked, std::FILE *err)
{
    const int asked_count = put_asked_values(line.controls, asked);
    session_reset_transcript(line);
    line.writing = write_progress{};
    line.writing.batch_started = true;
    line.write_refused = false;
    // The whole batch is sent within this one call; sending_batch marks its span.
    line.sending_batch = true;
    on_operator_command(line.core, ID_BUTTON_SEND, 0);
    line.sending_batch = false;
    // Finished only when every asked setting went out and none was refused: with three asked and
    // two sent, the description reads "; the rest was not sent".
    line.writing.batch_finished = line.writing.sent_count == asked_count && !line.write_refused;
    // An interrupt or a vanished box during the send still ends the run, after the command in
    // flight.
    if (!session_must_stop(line))
        return SESSION_GO_ON;
    return session_stop_exit(line, err);
}
