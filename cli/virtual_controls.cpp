/*
 * Holds torvactl's controls in process-wide memory: one text buffer per speed setting and one
 * check flag per radio setting, each found by turning a control id into its entry's index in the
 * settings tables. Ids that map to no entry read as empty or unchecked, and writes to them are
 * dropped. The seam entries pass straight through to the plain entries and ignore their context.
 */
#include "cli/virtual_controls.h"

#include <cstdio>
#include <cstring>

#include "core/settings.h"

// Zero at load, as clear_virtual_controls leaves them; each text holds at most 99 characters,
// longer ones are cut.
static char edit_texts[SPEED_SETTING_COUNT][VIRTUAL_EDIT_SIZE];
static int radio_checks[RADIO_SETTING_COUNT];

// The field's slot, or -1 for an id that is no speed field.
static int edit_slot(int control_id)
{
    const speed_setting *speed = speed_for_edit(control_id);
    return speed ? static_cast<int>(speed - speed_settings) : -1;
}

static int radio_slot(int control_id)
{
    const radio_setting *radio = radio_for_id(control_id);
    return radio ? static_cast<int>(radio - radio_settings) : -1;
}

void clear_virtual_controls(void)
{
    std::memset(edit_texts, 0, sizeof edit_texts);
    std::memset(radio_checks, 0, sizeof radio_checks);
}

int virtual_edit_text_length(int control_id)
{
    int slot = edit_slot(control_id);
    return slot < 0 ? 0 : static_cast<int>(std::strlen(edit_texts[slot]));
}

void virtual_get_edit_text(int control_id, char *buffer, int capacity)
{
    // A capacity of zero or less would become a huge size_t for snprintf, so the buffer is left
    // untouched.
    if (capacity <= 0)
        return;
    int slot = edit_slot(control_id);
    // Copies at most capacity - 1 characters: with capacity 5, a stored "12345" comes back as
    // "1234".
    std::snprintf(buffer, static_cast<std::size_t>(capacity), "%s", slot < 0 ? "" : edit_texts[slot]);
}

void virtual_set_edit_text(int control_id, const char *text)
{
    int slot = edit_slot(control_id);
    if (slot >= 0)
        std::snprintf(edit_texts[slot], sizeof edit_texts[slot], "%s", text);
}

int virtual_get_radio_check(int control_id)
{
    int slot = radio_slot(control_id);
    return slot < 0 ? 0 : radio_checks[slot];
}

void virtual_set_radio_check(int control_id, int checked)
{
    int slot = radio_slot(control_id);
    if (slot >= 0)
        radio_checks[slot] = checked ? 1 : 0;
}

void virtual_request_paint(void)
{
}

int virtual_seam_edit_text_length(void *, int control_id)
{
    return virtual_edit_text_length(control_id);
}

void virtual_seam_get_edit_text(void *, int control_id, char *buffer, int capacity)
{
    virtual_get_edit_text(control_id, buffer, capacity);
}

void virtual_seam_set_edit_text(void *, int control_id, const char *text)
{
    virtual_set_edit_text(control_id, text);
}

int virtual_seam_get_radio_check(void *, int control_id)
{
    return virtual_get_radio_check(control_id);
}

void virtual_seam_set_radio_check(void *, int control_id, int checked)
{
    virtual_set_radio_check(control_id, checked);
}

void virtual_seam_request_paint(void *)
{
    virtual_request_paint();
}
