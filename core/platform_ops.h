// The one seam between the portable logic and the platform.
//
// The receive, protocol and operator-action code never calls the operating
// system directly: every port access, control access and pause goes through
// this table. The Windows build fills it with the real calls; the tests fill
// it with a fake that records what was written and which pauses were asked for.
#pragma once

#include <cstddef>

struct platform_ops {
    // Port. A write is synchronous; its result is not examined by the callers.
    void (*write_bytes)(const char *bytes, std::size_t count);
    // Reads one byte, waiting at most the port's read time-out.
    // Returns 1 and stores the byte when one arrived, 0 on time-out or failure.
    int (*read_byte)(unsigned char *byte);
    // Throws away every received byte that has not been read yet.
    void (*purge_input)(void);
    void (*set_rts)(int raised);

    // Blocking pause of the window's thread.
    void (*sleep_ms)(unsigned milliseconds);

    // Controls of the main window, named by their control ids.
    int (*edit_text_length)(int control_id);
    // Copies at most capacity - 1 characters and a terminator into buffer.
    void (*get_edit_text)(int control_id, char *buffer, int capacity);
    void (*set_edit_text)(int control_id, const char *text);
    int (*get_radio_check)(int control_id);
    void (*set_radio_check)(int control_id, int checked);
    // Asks for a paint without invalidating or erasing anything.
    void (*request_paint)(void);
};

// The table in force; set once at start (or by each test).
extern const platform_ops *platform;
