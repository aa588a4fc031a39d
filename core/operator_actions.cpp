#include "core/operator_actions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/commands.h"
#include "core/control_ids.h"
#include "core/line.h"
#include "core/link.h"
#include "core/settings.h"
#include "core/state_machine.h"

enum {
    // Room for each speed command, formatted just before sending.
    SPEED_COMMAND_BOUND = 60,
    // Four digits and the terminator: the most that is read from a field.
    SPEED_READ_CAPACITY = 5,
};

struct speed_channel {
    const speed_setting &speed;
    int &pending;
    char *entry;
};

// The line's state for the index-th speed of the speed table, the order both
// the tick and "Send to motor" follow.
static speed_channel channel_of(torva_line &line, int index)
{
    switch (index) {
    case 0: return {speed_settings[0], line.ncon_pending, line.ncon_entry};
    case 1: return {speed_settings[1], line.ntrl_pending, line.ntrl_entry};
    default: return {speed_settings[2], line.phse_pending, line.phse_entry};
    }
}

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
static bool read_entry(torva_line &line, const speed_channel &channel, std::size_t expected_length)
{
    line.platform.get_edit_text(channel.speed.edit_id, channel.entry, SPEED_READ_CAPACITY);
    channel.entry[SPEED_READ_CAPACITY - 1] = '\0';
    return std::strlen(channel.entry) == expected_length && all_decimal_digits(channel.entry);
}

static void replace_entry(torva_line &line, const speed_channel &channel, const char *limit_text)
{
    std::snprintf(channel.entry, SPEED_ENTRY_SIZE, "%s", limit_text);
    line.platform.set_edit_text(channel.speed.edit_id, channel.entry);
}

static void clamp_below(torva_line &line, const speed_channel &channel)
{
    if (std::strtod(channel.entry, nullptr) < static_cast<double>(SPEED_MIN_RPM))
        replace_entry(line, channel, "401");
}

// The command always carries four digits: a three-character entry gets a
// leading zero.
static void send_entry(torva_line &line, const speed_channel &channel)
{
    char text_buf[SPEED_COMMAND_BOUND];
    const char *pad = std::strlen(channel.entry) == 3 ? "0" : "";
    std::snprintf(text_buf, sizeof text_buf, "%s%s%s", channel.speed.command_prefix, pad, channel.entry);
    send_command(line, text_buf);
}

// A four-character text is checked against both limits, a three-character one
// against the lower limit only. A four-character text below the limit becomes
// "401" and is therefore sent twice: once here as four digits, then again as
// the three-character text it has become.
static void check_and_send(torva_line &line, const speed_channel &channel)
{
    if (line.platform.edit_text_length(channel.speed.edit_id) == 4 && read_entry(line, channel, 4)) {
        if (std::strtod(channel.entry, nullptr) > static_cast<double>(SPEED_MAX_RPM))
            replace_entry(line, channel, "3000");
        clamp_below(line, channel);
        send_entry(line, channel);
    }
    if (line.platform.edit_text_length(channel.speed.edit_id) == 3 && read_entry(line, channel, 3)) {
        clamp_below(line, channel);
        send_entry(line, channel);
    }
}

void check_speed_edits(torva_line &line)
{
    for (int i = 0; i < SPEED_SETTING_COUNT; ++i) {
        const speed_channel channel = channel_of(line, i);
        if (channel.pending != 1)
            continue;
        channel.pending = 0;
        check_and_send(line, channel);
    }
}

void send_all_settings(torva_line &line)
{
    // The batch checks each field exactly as leaving it does, so a value out
    // of range is clamped in the field before it can reach the motor.
    for (int i = 0; i < SPEED_SETTING_COUNT; ++i) {
        check_and_send(line, channel_of(line, i));
        line.platform.sleep_ms(PAUSE_AFTER_SETTING);
    }
    for (const radio_setting &radio : radio_settings) {
        if (line.platform.get_radio_check(radio.radio_id) != 0) {
            send_command(line, radio.command);
            line.platform.sleep_ms(PAUSE_AFTER_SETTING);
        }
    }
    line.platform.request_paint();
}

static void set_pending_on_killfocus(torva_line &line, int edit_id, int notify_code)
{
    for (int i = 0; i < SPEED_SETTING_COUNT; ++i) {
        const speed_channel channel = channel_of(line, i);
        if (channel.speed.edit_id == edit_id && notify_code == NOTIFY_KILLFOCUS)
            channel.pending = 1;
    }
}

int on_operator_command(torva_line &line, int id, int notify_code)
{
    switch (id) {
    case ID_EDIT_SPEED_NC:
    case ID_EDIT_SPEED_P:
    case ID_EDIT_SPEED_N: set_pending_on_killfocus(line, id, notify_code); return 1;
    case ID_RADIO_CW:
    case ID_RADIO_CCW:
    case ID_RADIO_NOREV:
    case ID_RADIO_TIMED_N:
    case ID_RADIO_CONT_N:
    case ID_RADIO_TIMED_NC: send_command(line, radio_for_id(id)->command); return 1;
    case ID_BUTTON_SEND:
        line.platform.sleep_ms(PAUSE_BEFORE_SEND_STOP);
        send_command(line, CMD_STOP);
        line.platform.sleep_ms(PAUSE_AFTER_SEND_STOP);
        send_all_settings(line);
        return 1;
    case CMD_RTS_ON:
        line.platform.set_rts(1);
        request_stop(line);
        return 1;
    case CMD_RTS_OFF: line.platform.set_rts(0); return 1;
    case ID_BUTTON_READ:
        send_command(line, CMD_STOP);
        line.platform.sleep_ms(PAUSE_AFTER_READ_STOP);
        request_read_back(line);
        return 1;
    default: return 0;
    }
}

void reset_operator_actions(torva_line &line)
{
    line.ncon_pending = line.ntrl_pending = line.phse_pending = 0;
    std::memset(line.ncon_entry, 0, sizeof line.ncon_entry);
    std::memset(line.ntrl_entry, 0, sizeof line.ntrl_entry);
    std::memset(line.phse_entry, 0, sizeof line.phse_entry);
}
