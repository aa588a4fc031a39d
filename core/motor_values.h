// A controller's settings as values: what a command asks to be written, and
// what a read-back gave. Shared by everything that reads, writes, records or
// reports them, and by none of it owned.
#pragma once

#include "core/settings.h"

// Settings asked for or read back; a field not given is marked as such.
// Indexes of speed follow speed_settings.
struct motor_values {
    bool has_speed[SPEED_SETTING_COUNT];
    int speed[SPEED_SETTING_COUNT];
    // null: not given
    const radio_setting *direction;
    const radio_setting *reversing;
    // A --from file gave null: the reference motor held a value no choice
    // stands for.
    bool direction_null;
    bool reversing_null;
};

enum { READING_TEXT_SIZE = 100 };

// What a read-back gave: the texts as received, each speed parsed or not.
struct motor_reading {
    char idnum[READING_TEXT_SIZE];
    char code[READING_TEXT_SIZE];
    // As the controller sent it.
    char speed_text[SPEED_SETTING_COUNT][READING_TEXT_SIZE];
    // Valid: parse_speed_reply accepted the text.
    bool speed_valid[SPEED_SETTING_COUNT];
    int speed[SPEED_SETTING_COUNT];
    // null: the reply matched no choice of the group.
    const radio_setting *direction;
    const radio_setting *reversing;
};
