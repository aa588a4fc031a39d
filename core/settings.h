// The motor's settings as the program knows them: each speed with its field,
// query and setting command; each direction and reversing-mode choice with its
// radio button, the value the controller reports for it and the command that
// sets it. The read-back, both send paths and torvactl all use these tables.
#pragma once

#include "core/commands.h"
#include "core/control_ids.h"

enum setting_group {
    GROUP_DIRECTION,
    GROUP_REVERSING,
};

enum {
    // Room for the longest command, name or label in the tables and its
    // terminator. The texts are held in place, not pointed to, so the tables
    // need no relocation and stay in read-only memory.
    SETTING_TEXT_SIZE = 12,
};

struct radio_setting {
    int radio_id;
    setting_group group;
    // The number the controller's "*dir?" or "*rmd?" reply gives for it.
    int reply_value;
    char command[SETTING_TEXT_SIZE];
    // Short name used on the command line and in JSON.
    char key[SETTING_TEXT_SIZE];
};

struct speed_setting {
    int edit_id;
    // Prefix of the setting command; four digits follow.
    char command_prefix[SETTING_TEXT_SIZE];
    char query[SETTING_TEXT_SIZE];
    // The wiring combination's label, as on the window.
    char label[SETTING_TEXT_SIZE];
    // Short name used on the command line and in JSON.
    char key[SETTING_TEXT_SIZE];
};

enum {
    RADIO_SETTING_COUNT = 6,
    SPEED_SETTING_COUNT = 3,
};

// In the order "Send to motor" visits them.
inline constexpr radio_setting radio_settings[RADIO_SETTING_COUNT] = {
    {ID_RADIO_CCW, GROUP_DIRECTION, DIRECTION_CCW, CMD_DIR_CCW, "ccw"},
    {ID_RADIO_CW, GROUP_DIRECTION, DIRECTION_CW, CMD_DIR_CW, "cw"},
    {ID_RADIO_TIMED_NC, GROUP_REVERSING, RVMD_TIMED_NC, CMD_RVMD_TIMED_NC, "timed-nc"},
    {ID_RADIO_CONT_N, GROUP_REVERSING, RVMD_CONT_N, CMD_RVMD_CONT_N, "cont-n"},
    {ID_RADIO_NOREV, GROUP_REVERSING, RVMD_DISABLED, CMD_RVMD_DISABLED, "disabled"},
    {ID_RADIO_TIMED_N, GROUP_REVERSING, RVMD_TIMED_N, CMD_RVMD_TIMED_N, "timed-n"},
};
// In the order the tick checks the fields and "Send to motor" sends them.
inline constexpr speed_setting speed_settings[SPEED_SETTING_COUNT] = {
    {ID_EDIT_SPEED_NC, CMD_SPEED_NC_PREFIX, CMD_QUERY_SPB, "C-NC", "speed_nc"},
    {ID_EDIT_SPEED_N, CMD_SPEED_N_PREFIX, CMD_QUERY_SPN, "C-N", "speed_n"},
    {ID_EDIT_SPEED_P, CMD_SPEED_P_PREFIX, CMD_QUERY_SPP, "C-P", "speed_p"},
};

// The choice of the group that the controller reports as this value; null for
// a value no radio button stands for.
const radio_setting *radio_for_reply(setting_group group, int reply_value);
// The choice whose value the reply line gives exactly: the value in decimal,
// no sign, no leading zero, an optional carriage return and nothing else.
// Null for anything else, so a reply garbled into "x" or "1x" is never taken
// for a choice the way the window's leading-digit reading takes it.
const radio_setting *radio_for_reply_text(setting_group group, const char *reply);
// The choice with this key in the group; null for an unknown key.
const radio_setting *radio_for_key(setting_group group, const char *key);
// The choice of this radio button; null for any other id.
const radio_setting *radio_for_id(int radio_id);
// The speed whose field has this id; null for any other id.
const speed_setting *speed_for_edit(int edit_id);
// Parses a speed reply: true only for 1 to 9 decimal digits, nothing else.
bool parse_speed_reply(const char *text, int &value);
