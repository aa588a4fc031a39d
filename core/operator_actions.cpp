#include "core/operator_actions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/platform_ops.h"
#include "core/commands.h"
#include "core/state_machine.h"
#include "core/link.h"
#include "core/control_ids.h"
#include "core/settings.h"

int ncon_pending;
int ntrl_pending;
int phse_pending;
char ncon_entry[SPEED_ENTRY_SIZE];
char ntrl_entry[SPEED_ENTRY_SIZE];
char phse_entry[SPEED_ENTRY_SIZE];

// Scratch buffer each speed command is formatted into just before sending.
static char text_buf[200];

enum {
    SPEED_COMMAND_BOUND = 60,
    // Four digits and the terminator: the most that is read from a field.
    SPEED_READ_CAPACITY = 5,
};

struct speed_channel {
    const speed_setting &speed;
    int *pending;
    char *entry;
};

// In the order of the speed table, which both the tick and "Send to motor" follow.
static const speed_channel channels[SPEED_SETTING_COUNT] = {
    {speed_settings[0], &ncon_pending, ncon_entry},
    {speed_settings[1], &ntrl_pending, ntrl_entry},
    {speed_settings[2], &phse_pending, phse_entry},
};

static bool all_decimal_digits(const char *text)
{
    for (; *text; ++text) {
        if (*text < '0' || *text > '9')
            return false;
    }
    return true;
}

// Reads the field into its entry buffer. Only a text of exactly the expected
// length made of decimal digits may go on: a pasted "inf", " 500" or "1e3"
// must never reach the motor, whatever its numeric reading.
static bool read_entry(const speed_channel &channel, std::size_t expected_length)
{
    platform->get_edit_text(channel.speed.edit_id, channel.entry, SPEED_READ_CAPACITY);
    channel.entry[SPEED_READ_CAPACITY - 1] = '\0';
    return std::strlen(channel.entry) == expected_length && all_decimal_digits(channel.entry);
}

static void replace_entry(const speed_channel &channel, const char *limit_text)
{
    std::snprintf(channel.entry, SPEED_ENTRY_SIZE, "%s", limit_text);
    platform->set_edit_text(channel.speed.edit_id, channel.entry);
}

static void clamp_below(const speed_channel &channel)
{
    if (std::strtod(channel.entry, nullptr) < static_cast<double>(SPEED_MIN_RPM))
        replace_entry(channel, "401");
}

// The command always carries four digits: a three-character entry gets a
// leading zero.
static void send_entry(const speed_channel &channel)
{
    const char *pad = std::strlen(channel.entry) == 3 ? "0" : "";
    std::snprintf(text_buf, SPEED_COMMAND_BOUND, "%s%s%s", channel.speed.command_prefix, pad, channel.entry);
    send_command(text_buf);
}

// A four-character text is checked against both limits, a three-character one
// against the lower limit only. A four-character text below the limit becomes
// "401" and is therefore sent twice: once here as four digits, then again as
// the three-character text it has become.
static void check_and_send(const speed_channel &channel)
{
    if (platform->edit_text_length(channel.speed.edit_id) == 4 && read_entry(channel, 4)) {
        if (std::strtod(channel.entry, nullptr) > static_cast<double>(SPEED_MAX_RPM))
            replace_entry(channel, "3000");
        clamp_below(channel);
        send_entry(channel);
    }
    if (platform->edit_text_length(channel.speed.edit_id) == 3 && read_entry(channel, 3)) {
        clamp_below(channel);
        send_entry(channel);
    }
}

void check_speed_edits(void)
{
    for (const speed_channel &channel : channels) {
        if (*channel.pending != 1)
            continue;
        *channel.pending = 0;
        check_and_send(channel);
    }
}

void send_all_settings(void)
{
    // The batch checks each field exactly as leaving it does, so a value out
    // of range is clamped in the field before it can reach the motor.
    for (const speed_channel &channel : channels) {
        check_and_send(channel);
        platform->sleep_ms(PAUSE_AFTER_SETTING);
    }
    for (const radio_setting &radio : radio_settings) {
        if (platform->get_radio_check(radio.radio_id) != 0) {
            send_command(radio.command);
            platform->sleep_ms(PAUSE_AFTER_SETTING);
        }
    }
    platform->request_paint();
}

static void set_pending_on_killfocus(int edit_id, int notify_code)
{
    for (const speed_channel &channel : channels) {
        if (channel.speed.edit_id == edit_id && notify_code == NOTIFY_KILLFOCUS)
            *channel.pending = 1;
    }
}

int on_operator_command(int id, int notify_code)
{
    switch (id) {
    case ID_EDIT_SPEED_NC:
    case ID_EDIT_SPEED_P:
    case ID_EDIT_SPEED_N: set_pending_on_killfocus(id, notify_code); return 1;
    case ID_RADIO_CW:
    case ID_RADIO_CCW:
    case ID_RADIO_NOREV:
    case ID_RADIO_TIMED_N:
    case ID_RADIO_CONT_N:
    case ID_RADIO_TIMED_NC: send_command(radio_for_id(id)->command); return 1;
    case ID_BUTTON_SEND:
        platform->sleep_ms(PAUSE_BEFORE_SEND_STOP);
        send_command(CMD_STOP);
        platform->sleep_ms(PAUSE_AFTER_SEND_STOP);
        send_all_settings();
        return 1;
    case CMD_RTS_ON:
        platform->set_rts(1);
        request_stop();
        return 1;
    case CMD_RTS_OFF: platform->set_rts(0); return 1;
    case ID_BUTTON_READ:
        send_command(CMD_STOP);
        platform->sleep_ms(PAUSE_AFTER_READ_STOP);
        request_read_back();
        return 1;
    default: return 0;
    }
}

void reset_operator_actions(void)
{
    ncon_pending = ntrl_pending = phse_pending = 0;
    std::memset(ncon_entry, 0, sizeof ncon_entry);
    std::memset(ntrl_entry, 0, sizeof ntrl_entry);
    std::memset(phse_entry, 0, sizeof phse_entry);
}
