// torvactl's stand-in for the window's controls: the three speed fields and
// six radio buttons held in memory by control id. The read-back fills them and
// "Send to motor" reads them through the seam exactly as it does the window's.
#pragma once

#include "core/platform_ops.h"

enum { VIRTUAL_EDIT_SIZE = 100 };

// Empties every field and unchecks every radio button.
void clear_virtual_controls(void);

// The seam's control entries, for the front end's table.
int virtual_edit_text_length(int control_id);
void virtual_get_edit_text(int control_id, char *buffer, int capacity);
void virtual_set_edit_text(int control_id, const char *text);
int virtual_get_radio_check(int control_id);
void virtual_set_radio_check(int control_id, int checked);
void virtual_request_paint(void);
// The same as the seam's entries, which are handed a context first; the
// controls are still one set per process, so it is not looked at.
int virtual_seam_edit_text_length(void *context, int control_id);
void virtual_seam_get_edit_text(void *context, int control_id, char *buffer, int capacity);
void virtual_seam_set_edit_text(void *context, int control_id, const char *text);
int virtual_seam_get_radio_check(void *context, int control_id);
void virtual_seam_set_radio_check(void *context, int control_id, int checked);
void virtual_seam_request_paint(void *context);
