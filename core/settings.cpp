#include "core/settings.h"

#include <cstdio>
#include <cstring>

#include "core/commands.h"
#include "core/control_ids.h"

const radio_setting radio_settings[RADIO_SETTING_COUNT] = {
    {ID_RADIO_CCW, GROUP_DIRECTION, DIRECTION_CCW, CMD_DIR_CCW, "ccw"},
    {ID_RADIO_CW, GROUP_DIRECTION, DIRECTION_CW, CMD_DIR_CW, "cw"},
    {ID_RADIO_TIMED_NC, GROUP_REVERSING, RVMD_TIMED_NC, CMD_RVMD_TIMED_NC, "timed-nc"},
    {ID_RADIO_CONT_N, GROUP_REVERSING, RVMD_CONT_N, CMD_RVMD_CONT_N, "cont-n"},
    {ID_RADIO_NOREV, GROUP_REVERSING, RVMD_DISABLED, CMD_RVMD_DISABLED, "disabled"},
    {ID_RADIO_TIMED_N, GROUP_REVERSING, RVMD_TIMED_N, CMD_RVMD_TIMED_N, "timed-n"},
};

const speed_setting speed_settings[SPEED_SETTING_COUNT] = {
    {ID_EDIT_SPEED_NC, CMD_SPEED_NC_PREFIX, CMD_QUERY_SPB, "C-NC", "speed_nc"},
    {ID_EDIT_SPEED_N, CMD_SPEED_N_PREFIX, CMD_QUERY_SPN, "C-N", "speed_n"},
    {ID_EDIT_SPEED_P, CMD_SPEED_P_PREFIX, CMD_QUERY_SPP, "C-P", "speed_p"},
};

const radio_setting *radio_for_reply(setting_group group, int reply_value)
{
    for (const radio_setting &radio : radio_settings) {
        if (radio.group == group && radio.reply_value == reply_value)
            return &radio;
    }
    return nullptr;
}

const radio_setting *radio_for_reply_text(setting_group group, const char *reply)
{
    for (const radio_setting &radio : radio_settings) {
        if (radio.group != group)
            continue;
        char exact[16];
        std::snprintf(exact, sizeof exact, "%d", radio.reply_value);
        const std::size_t length = std::strlen(exact);
        if (std::strncmp(reply, exact, length) == 0 &&
            (reply[length] == '\0' || (reply[length] == '\r' && reply[length + 1] == '\0')))
            return &radio;
    }
    return nullptr;
}

const radio_setting *radio_for_key(setting_group group, const char *key)
{
    for (const radio_setting &radio : radio_settings) {
        if (radio.group == group && std::strcmp(radio.key, key) == 0)
            return &radio;
    }
    return nullptr;
}

const radio_setting *radio_for_id(int radio_id)
{
    for (const radio_setting &radio : radio_settings) {
        if (radio.radio_id == radio_id)
            return &radio;
    }
    return nullptr;
}

const speed_setting *speed_for_edit(int edit_id)
{
    for (const speed_setting &speed : speed_settings) {
        if (speed.edit_id == edit_id)
            return &speed;
    }
    return nullptr;
}
