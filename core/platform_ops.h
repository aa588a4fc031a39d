// The one seam between the portable logic and the platform.
//
// The receive, protocol and operator-action code never calls the operating
// system directly: every port access, control access and pause goes through
// this table. The Windows build fills it with the real calls; the tests fill
// it with a fake that records what was written and which pauses were asked for.
//
// Each line holds the table together with a context of its own, which every
// entry receives first: that is how the platform finds the port and controls
// of the line that called, when one process drives several lines.
#pragma once

#include <cstddef>

struct platform_ops {
    // Port. A write is synchronous; its result is not examined by the callers.
    void (*write_bytes)(void *context, const char *bytes, std::size_t count);
    // Reads one byte, waiting at most the port's read time-out.
    // Returns 1 and stores the byte when one arrived, 0 on time-out or failure.
    int (*read_byte)(void *context, unsigned char *byte);
    // Throws away every received byte that has not been read yet.
    void (*purge_input)(void *context);
    void (*set_rts)(void *context, int raised);

    // Blocking pause of the calling thread.
    void (*sleep_ms)(void *context, unsigned milliseconds);

    // Controls of the main window, named by their control ids.
    int (*edit_text_length)(void *context, int control_id);
    // Copies at most capacity - 1 characters and a terminator into buffer.
    void (*get_edit_text)(void *context, int control_id, char *buffer, int capacity);
    void (*set_edit_text)(void *context, int control_id, const char *text);
    int (*get_radio_check)(void *context, int control_id);
    void (*set_radio_check)(void *context, int control_id, int checked);
    // Asks for a paint without invalidating or erasing anything.
    void (*request_paint)(void *context);
};

// The seam as a line holds it: the table and the context handed to its
// entries. The members call the entry of the same name.
struct platform_seam {
    const platform_ops *ops;
    void *context;

    void write_bytes(const char *bytes, std::size_t count) const { ops->write_bytes(context, bytes, count); }
    int read_byte(unsigned char *byte) const { return ops->read_byte(context, byte); }
    void purge_input() const { ops->purge_input(context); }
    void set_rts(int raised) const { ops->set_rts(context, raised); }
    void sleep_ms(unsigned milliseconds) const { ops->sleep_ms(context, milliseconds); }
    int edit_text_length(int control_id) const { return ops->edit_text_length(context, control_id); }
    void get_edit_text(int control_id, char *buffer, int capacity) const
    {
        ops->get_edit_text(context, control_id, buffer, capacity);
    }
    void set_edit_text(int control_id, const char *text) const { ops->set_edit_text(context, control_id, text); }
    int get_radio_check(int control_id) const { return ops->get_radio_check(context, control_id); }
    void set_radio_check(int control_id, int checked) const { ops->set_radio_check(context, control_id, checked); }
    void request_paint() const { ops->request_paint(context); }
};
