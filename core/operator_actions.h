// What the technician's use of the controls sends to the controller:
// direction and reversing-mode clicks, speed entries checked when their field
// is left, "Send to motor" and "Read motor".
#pragma once

enum {
    SPEED_ENTRY_SIZE = 100,
    SPEED_MIN_RPM = 401,
    SPEED_MAX_RPM = 3000,
    // Edit notification sent when the field loses the keyboard focus.
    NOTIFY_KILLFOCUS = 0x200,
};

// Pauses, in milliseconds, that pace the operator's command sequences.
enum {
    PAUSE_BEFORE_SEND_STOP = 250,
    PAUSE_AFTER_SEND_STOP = 350,
    PAUSE_AFTER_SETTING = 500,
    PAUSE_AFTER_READ_STOP = 500,
};

// Each field's pending mark and last entry (ncon_pending, ncon_entry, and so
// on for ntrl and phse) are kept in the line; see line.h.
struct torva_line;

// Handles a WM_COMMAND for ids 502..517. Returns 1 when the id is one of the
// program's, 0 when the window should leave the message to the default
// processing (505, 508, 512 and anything outside the range).
int on_operator_command(torva_line &line, int id, int notify_code);

// Once per tick: checks, clamps and sends each field left since the last tick.
void check_speed_edits(torva_line &line);

// "Send to motor": every speed and every checked radio button, paced.
void send_all_settings(torva_line &line);

// Back to the state at load, for a fresh start in tests.
void reset_operator_actions(torva_line &line);
