/*
 * Keeps the speed fields' texts and the radio buttons' checks in memory, finding each control id's
 * slot by its entry's position in speed_settings or radio_settings. An id that names no such entry
 * reads as empty or unchecked, and writes to it are dropped.
 */
#include "session/virtual_controls.h"

#include <cstdio>
#include <cstring>

// The field's slot, or -1 for an id that is no speed field.
static int edit_slot(int control_id)
{
    // The slot is the entry's offset within speed_settings, so edit_texts is indexed in that
    // table's order.
    const speed_setting *speed = speed_for_edit(control_id);
    return speed ? static_cast<int>(speed - speed_settings) : -1;
}

static int radio_slot(int control_id)
{
    const radio_setting *radio = radio_for_id(control_id);
    return radio ? static_cast<int>(radio - radio_settings) : -1;
}

void clear_virtual_controls(virtual_controls &controls)
{
    std::memset(&controls, 0, sizeof controls);
}

int virtual_edit_text_length(const virtual_controls &controls, int control_id)
{
    int slot = edit_slot(control_id);
    return slot < 0 ? 0 : static_cast<int>(std::strlen(controls.edit_texts[slot]));
}

void virtual_get_edit_text(const virtual_controls &controls, int control_id, char *buffer, int capacity)
{
    if (capacity <= 0)
        return;
    int slot = edit_slot(control_id);
    // snprintf cuts a long text to capacity - 1 characters and always ends it with a terminator.
    std::snprintf(buffer, static_cast<std::size_t>(capacity), "%s", slot < 0 ? "" : controls.edit_texts[slot]);
}

void virtual_set_edit_text(virtual_controls &controls, int control_id, const char *text)
{
    int slot = edit_slot(control_id);
    // A text longer than VIRTUAL_EDIT_SIZE - 1 characters is cut to fit.
    if (slot >= 0)
        std::snprintf(controls.edit_texts[slot], sizeof controls.edit_texts[slot], "%s", text);
}

int virtual_get_radio_check(const virtual_controls &controls, int control_id)
{
    int slot = radio_slot(control_id);
    return slot < 0 ? 0 : controls.radio_checks[slot];
}

void virtual_set_radio_check(virtual_controls &controls, int control_id, int checked)
{
    int slot = radio_slot(control_id);
    if (slot >= 0)
        controls.radio_checks[slot] = checked ? 1 : 0;
}
