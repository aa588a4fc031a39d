// torvactl's stand-in for the window's controls: the three speed fields and
// six radio buttons held in memory by control id, one set per line. The
// read-back fills them and "Send to motor" reads them through the seam
// exactly as it does the window's.
#pragma once

#include "core/settings.h"

enum { VIRTUAL_EDIT_SIZE = 100 };

struct virtual_controls {
    char edit_texts[SPEED_SETTING_COUNT][VIRTUAL_EDIT_SIZE];
    int radio_checks[RADIO_SETTING_COUNT];
};

// Empties every field and unchecks every radio button.
void clear_virtual_controls(virtual_controls &controls);

// What the seam's control entries do, on the line's own controls.
int virtual_edit_text_length(const virtual_controls &controls, int control_id);
void virtual_get_edit_text(const virtual_controls &controls, int control_id, char *buffer, int capacity);
void virtual_set_edit_text(virtual_controls &controls, int control_id, const char *text);
int virtual_get_radio_check(const virtual_controls &controls, int control_id);
void virtual_set_radio_check(virtual_controls &controls, int control_id, int checked);
