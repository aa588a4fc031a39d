#include "core/state_machine.h"

#include <cstring>

#include "core/platform_ops.h"
#include "core/commands.h"
#include "core/link.h"
#include "core/control_ids.h"
#include "core/settings.h"

static std::int32_t state_number;
const std::int32_t &comm_state = state_number;
std::int32_t stop_retry;

char idnum_text[DISPLAY_TEXT_SIZE];
char code_text[DISPLAY_TEXT_SIZE];
char speed_nc_text[DISPLAY_TEXT_SIZE];
char speed_n_text[DISPLAY_TEXT_SIZE];
char speed_p_text[DISPLAY_TEXT_SIZE];

void poll_receive(void)
{
    count_tick();
    unsigned char byte = 0;
    for (int count = 0; count < RX_MAX_BYTES_PER_TICK && platform->read_byte(&byte); ++count) {
        // No reply is this long: ask the controller to stop and start afresh.
        if (receive_byte(byte))
            send_command(CMD_STOP);
    }
    if (silence_reached())
        state_number = ST_SYNC;
}

void send_and_expect(const char *command, std::int32_t next_state)
{
    send_command(command);
    state_number = next_state;
    line_ready = 0;
}

void wake_controller(void)
{
    state_number = ST_WAKE;
    send_command(CMD_WAKE);
}

void request_read_back(void)
{
    state_number = ST_READ_START;
}

void request_stop(void)
{
    state_number = ST_STOP;
}

void enter_state(std::int32_t state)
{
    state_number = state;
}

static bool reply_is_ready(void)
{
    return line_ready == 1;
}

// A reply line holds at most 11 characters, but the copy is bounded anyway.
static void copy_reply(char *destination)
{
    std::size_t n = 0;
    for (; n + 1 < DISPLAY_TEXT_SIZE && rx_line[n] != '\0'; ++n)
        destination[n] = rx_line[n];
    destination[n] = '\0';
}

static void step_sync(void)
{
    if (stop_retry == 0)
        send_command(CMD_STOP);
    ++stop_retry;
    if (stop_retry >= STOP_CADENCE)
        stop_retry = 0;
    // line_ready stays as it is: the same "ok" keeps counting until a new
    // byte arrives, even right after the "*stop" above.
    if (reply_is_ready() && std::strcmp(rx_line, REPLY_OK) == 0)
        state_number = ST_SYNCED;
}

static void step_read_start(void)
{
    platform->set_edit_text(ID_EDIT_SPEED_NC, "");
    platform->set_edit_text(ID_EDIT_SPEED_N, "");
    platform->set_edit_text(ID_EDIT_SPEED_P, "");
    // The order the window has always cleared them in, which differs from the
    // order "Send to motor" visits them.
    static const int radios_in_clear_order[] = {ID_RADIO_CCW,     ID_RADIO_CW,     ID_RADIO_TIMED_NC,
                                                ID_RADIO_TIMED_N, ID_RADIO_CONT_N, ID_RADIO_NOREV};
    for (int id : radios_in_clear_order)
        platform->set_radio_check(id, 0);
    send_and_expect(CMD_QUERY_DIR, ST_WAIT_DIR);
}

// A value no radio button stands for checks none.
static void check_reported_radio(setting_group group, int reply_value)
{
    const radio_setting *radio = radio_for_reply(group, reply_value);
    if (radio)
        platform->set_radio_check(radio->radio_id, 1);
}

static void take_speed_reply(char *speed_text, int edit_id)
{
    copy_reply(speed_text);
    platform->set_edit_text(edit_id, speed_text);
}

void run_protocol_step(void)
{
    switch (comm_state) {
    case ST_WAKE:
        send_command(CMD_WAKE);
        state_number = ST_SYNC;
        break;
    case ST_SYNC: step_sync(); break;
    case ST_SYNCED: state_number = ST_SYNC; break;
    case ST_STOP:
        send_command(CMD_STOP);
        state_number = ST_SYNCED;
        break;
    case ST_READ_START: step_read_start(); break;
    case ST_WAIT_DIR:
        if (!reply_is_ready())
            break;
        check_reported_radio(GROUP_DIRECTION, read_decimal(rx_line));
        send_and_expect(CMD_QUERY_RMD, ST_WAIT_RMD);
        break;
    case ST_WAIT_RMD:
        if (!reply_is_ready())
            break;
        check_reported_radio(GROUP_REVERSING, read_decimal(rx_line));
        send_and_expect(CMD_QUERY_INFO, ST_WAIT_INFO);
        break;
    case ST_WAIT_INFO:
        if (!reply_is_ready())
            break;
        copy_reply(idnum_text);
        send_and_expect(CMD_QUERY_VERS, ST_WAIT_VERS);
        break;
    case ST_WAIT_VERS:
        if (!reply_is_ready())
            break;
        copy_reply(code_text);
        send_and_expect(CMD_QUERY_SPB, ST_WAIT_SPB);
        break;
    case ST_WAIT_SPB:
        if (!reply_is_ready())
            break;
        take_speed_reply(speed_nc_text, ID_EDIT_SPEED_NC);
        send_and_expect(CMD_QUERY_SPN, ST_WAIT_SPN);
        break;
    case ST_WAIT_SPN:
        if (!reply_is_ready())
            break;
        take_speed_reply(speed_n_text, ID_EDIT_SPEED_N);
        send_and_expect(CMD_QUERY_SPP, ST_WAIT_SPP);
        break;
    case ST_WAIT_SPP:
        if (!reply_is_ready())
            break;
        take_speed_reply(speed_p_text, ID_EDIT_SPEED_P);
        state_number = ST_SYNCED;
        line_ready = 0;
        break;
    default: break;
    }
}

bool is_protocol_state(std::int32_t state)
{
    switch (state) {
    case ST_SYNC: case ST_WAIT_INFO: case ST_SYNCED: case ST_WAIT_SPP:
    case ST_WAIT_SPB: case ST_WAIT_SPN: case ST_READ_START: case ST_WAIT_DIR:
    case ST_WAIT_RMD: case ST_STOP: case ST_WAIT_VERS: case ST_WAKE:
        return true;
    default:
        return false;
    }
}

void reset_protocol(void)
{
    state_number = 0;
    stop_retry = 0;
    idnum_text[0] = '\0';
    code_text[0] = '\0';
    speed_nc_text[0] = '\0';
    speed_n_text[0] = '\0';
    speed_p_text[0] = '\0';
}
