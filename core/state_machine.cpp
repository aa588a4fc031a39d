/*
 * Drives one line's protocol each tick. poll_receive gathers bytes into the reply line and falls
 * back to sync on silence, then run_protocol_step acts on comm_state. In sync, "*stop" goes out on
 * a cadence until an "ok" is ready. The read-back chain clears the window, then queries direction,
 * reversing mode, info, version and the three speeds. Each waiting state holds until line_ready,
 * fills the window and sends the next query. Every state change goes through set_state.
 */
#include "core/state_machine.h"

#include <cstring>

#include "core/commands.h"
#include "core/control_ids.h"
#include "core/line.h"
#include "core/link.h"
#include "core/settings.h"

// The one writer of a line's comm_state.
struct protocol_state_writer {
    // Only this friend may assign comm_state's number, and set_state below is the one route to it
    // here.
    static void set(torva_line &line, std::int32_t state) { line.comm_state.number = state; }
};

static void set_state(torva_line &line, std::int32_t state)
{
    protocol_state_writer::set(line, state);
}

void poll_receive(torva_line &line)
{
    count_tick(line);
    unsigned char byte = 0;
    for (int count = 0; count < RX_MAX_BYTES_PER_TICK && line.platform.read_byte(&byte); ++count) {
        // No reply is this long: ask the controller to stop and start afresh.
        if (receive_byte(line, byte))
            send_command(line, CMD_STOP);
    }
    if (silence_reached(line))
        set_state(line, ST_SYNC);
}

void send_and_expect(torva_line &line, const char *command, std::int32_t next_state)
{
    send_command(line, command);
    set_state(line, next_state);
    // Clearing line_ready after the send makes the next state wait for a fresh reply rather than
    // take the one just used.
    line.line_ready = 0;
}

void wake_controller(torva_line &line)
{
    set_state(line, ST_WAKE);
    send_command(line, CMD_WAKE);
}

void request_read_back(torva_line &line)
{
    set_state(line, ST_READ_START);
}

void request_stop(torva_line &line)
{
    set_state(line, ST_STOP);
}

void enter_state(torva_line &line, std::int32_t state)
{
    set_state(line, state);
}

static bool reply_is_ready(const torva_line &line)
{
    return line.line_ready == 1;
}

// A reply line holds at most 11 characters, but the copy is bounded anyway.
static void copy_reply(const torva_line &line, char *destination)
{
    std::size_t n = 0;
    // n + 1 < DISPLAY_TEXT_SIZE keeps one slot for the terminator, so at most 99 characters are
    // copied.
    for (; n + 1 < DISPLAY_TEXT_SIZE && line.rx_line[n] != '\0'; ++n)
        destination[n] = line.rx_line[n];
    destination[n] = '\0';
}

static void step_sync(torva_line &line)
{
    // With STOP_CADENCE 5, stop_retry runs 0, 1, 2, 3, 4 and wraps, so "*stop" goes out on the
    // first step and then on every fifth.
    if (line.stop_retry == 0)
        send_command(line, CMD_STOP);
    ++line.stop_retry;
    if (line.stop_retry >= STOP_CADENCE)
        line.stop_retry = 0;
    // line_ready stays as it is: the same "ok" keeps counting until a new
    // byte arrives, even right after the "*stop" above.
    if (reply_is_ready(line) && std::strcmp(line.rx_line, REPLY_OK) == 0)
        set_state(line, ST_SYNCED);
}

static void step_read_start(torva_line &line)
{
    line.platform.set_edit_text(ID_EDIT_SPEED_NC, "");
    line.platform.set_edit_text(ID_EDIT_SPEED_N, "");
    line.platform.set_edit_text(ID_EDIT_SPEED_P, "");
    // The order the window has always cleared them in, which differs from the
    // order "Send to motor" visits them.
    static const int radios_in_clear_order[] = {ID_RADIO_CCW,     ID_RADIO_CW,     ID_RADIO_TIMED_NC,
                                                ID_RADIO_TIMED_N, ID_RADIO_CONT_N, ID_RADIO_NOREV};
    for (int id : radios_in_clear_order)
        line.platform.set_radio_check(id, 0);
    // Every field and radio is cleared first, so a field or group the controller never answers
    // stays blank.
    send_and_expect(line, CMD_QUERY_DIR, ST_WAIT_DIR);
}

// A value no radio button stands for checks none.
static void check_reported_radio(torva_line &line, setting_group group, int reply_value)
{
    const radio_setting *radio = radio_for_reply(group, reply_value);
    if (radio)
        line.platform.set_radio_check(radio->radio_id, 1);
}

static void take_speed_reply(torva_line &line, char *speed_text, int edit_id)
{
    copy_reply(line, speed_text);
    // The reply is kept in the line's own buffer as well as written to the field.
    line.platform.set_edit_text(edit_id, speed_text);
}

void run_protocol_step(torva_line &line)
{
    // comm_state converts to its number. Any other number, such as 0 before start-up, falls to
    // default and does nothing.
    switch (line.comm_state) {
    case ST_WAKE:
        send_command(line, CMD_WAKE);
        set_state(line, ST_SYNC);
        break;
    case ST_SYNC: step_sync(line); break;
    // With the same "ok" still ready, the next sync step returns to synced, so the two alternate
    // while the link holds.
    case ST_SYNCED: set_state(line, ST_SYNC); break;
    case ST_STOP:
        send_command(line, CMD_STOP);
        set_state(line, ST_SYNCED);
        break;
    case ST_READ_START: step_read_start(line); break;
    case ST_WAIT_DIR:
        if (!reply_is_ready(line))
            break;
        check_reported_radio(line, GROUP_DIRECTION, read_decimal(line.rx_line));
        send_and_expect(line, CMD_QUERY_RMD, ST_WAIT_RMD);
        break;
    case ST_WAIT_RMD:
        if (!reply_is_ready(line))
            break;
        check_reported_radio(line, GROUP_REVERSING, read_decimal(line.rx_line));
        send_and_expect(line, CMD_QUERY_INFO, ST_WAIT_INFO);
        break;
    case ST_WAIT_INFO:
        if (!reply_is_ready(line))
            break;
        copy_reply(line, line.idnum_text);
        send_and_expect(line, CMD_QUERY_VERS, ST_WAIT_VERS);
        break;
    case ST_WAIT_VERS:
        if (!reply_is_ready(line))
            break;
        copy_reply(line, line.code_text);
        send_and_expect(line, CMD_QUERY_SPB, ST_WAIT_SPB);
        break;
    case ST_WAIT_SPB:
        if (!reply_is_ready(line))
            break;
        take_speed_reply(line, line.speed_nc_text, ID_EDIT_SPEED_NC);
        send_and_expect(line, CMD_QUERY_SPN, ST_WAIT_SPN);
        break;
    case ST_WAIT_SPN:
        if (!reply_is_ready(line))
            break;
        take_speed_reply(line, line.speed_n_text, ID_EDIT_SPEED_N);
        send_and_expect(line, CMD_QUERY_SPP, ST_WAIT_SPP);
        break;
    case ST_WAIT_SPP:
        if (!reply_is_ready(line))
            break;
        take_speed_reply(line, line.speed_p_text, ID_EDIT_SPEED_P);
        set_state(line, ST_SYNCED);
        // This is the last reply of the chain. No send_and_expect follows, so line_ready is
        // cleared here by hand.
        line.line_ready = 0;
        break;
    default: break;
    }
}

bool is_protocol_state(std::int32_t state)
{
    switch (state) {
    // These are the same twelve numbers the step's switch handles.
    case ST_SYNC: case ST_WAIT_INFO: case ST_SYNCED: case ST_WAIT_SPP:
    case ST_WAIT_SPB: case ST_WAIT_SPN: case ST_READ_START: case ST_WAIT_DIR:
    case ST_WAIT_RMD: case ST_STOP: case ST_WAIT_VERS: case ST_WAKE:
        return true;
    default:
        return false;
    }
}

void reset_protocol(torva_line &line)
{
    // 0 is no state, so the step idles until start-up wakes the controller again.
    set_state(line, 0);
    line.stop_retry = 0;
    line.idnum_text[0] = '\0';
    line.code_text[0] = '\0';
    line.speed_nc_text[0] = '\0';
    line.speed_n_text[0] = '\0';
    line.speed_p_text[0] = '\0';
}
