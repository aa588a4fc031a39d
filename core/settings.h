// The motor's settings as the program knows them: each speed with its field,
// query and setting command; each direction and reversing-mode choice with its
// radio button, the value the controller reports for it and the command that
// sets it. The read-back, both send paths and torvactl all use these tables.
#pragma once

enum setting_group {
    GROUP_DIRECTION,
    GROUP_REVERSING,
};

struct radio_setting {
    int radio_id;
    setting_group group;
    // The number the controller's "*dir?" or "*rmd?" reply gives for it.
    int reply_value;
    const char *command;
    // Short name used on the command line and in JSON.
    const char *key;
};

struct speed_setting {
    int edit_id;
    // Prefix of the setting command; four digits follow.
    const char *command_prefix;
    const char *query;
    // The wiring combination's label, as on the window.
    const char *label;
    // Short name used on the command line and in JSON.
    const char *key;
};

enum {
    RADIO_SETTING_COUNT = 6,
    SPEED_SETTING_COUNT = 3,
};

// In the order "Send to motor" visits them.
extern const radio_setting radio_settings[RADIO_SETTING_COUNT];
// In the order the tick checks the fields and "Send to motor" sends them.
extern const speed_setting speed_settings[SPEED_SETTING_COUNT];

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
