// The platform seam filled with the real calls: the serial port, the main
// window's controls and the thread's sleep.
#include "windows/platform.h"

#include <windows.h>

#include "windows/app.h"
#include "core/line.h"
#include "core/platform_ops.h"
#include "core/serial_port.h"
#include "windows/controls.h"

static void thread_sleep(void *, unsigned milliseconds)
{
    Sleep(milliseconds);
}

static int edit_text_length(void *, int control_id)
{
    return GetWindowTextLengthA(GetDlgItem(main_hwnd, control_id));
}

static void get_edit_text(void *, int control_id, char *buffer, int capacity)
{
    buffer[0] = '\0';
    GetDlgItemTextA(main_hwnd, control_id, buffer, capacity);
}

static void set_edit_text(void *, int control_id, const char *text)
{
    SendMessageA(control_handle(control_id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

static int get_radio_check(void *, int control_id)
{
    return static_cast<int>(SendMessageA(control_handle(control_id), BM_GETCHECK, 0, 0));
}

static void set_radio_check(void *, int control_id, int checked)
{
    SendMessageA(control_handle(control_id), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

static void request_paint(void *)
{
    RedrawWindow(main_hwnd, NULL, NULL, RDW_INTERNALPAINT);
}

static void port_write(void *, const char *bytes, std::size_t count)
{
    serial_port_write(window_port, bytes, count);
}

static int port_read_byte(void *, unsigned char *byte)
{
    return serial_port_read_byte(window_port, byte);
}

static void port_purge_input(void *)
{
    serial_port_purge_input(window_port);
}

static void port_set_rts(void *, int raised)
{
    serial_port_set_rts(window_port, raised);
}

static const platform_ops win32_ops = {
    port_write,       port_read_byte,  port_purge_input, port_set_rts,    thread_sleep,  edit_text_length,
    get_edit_text,    set_edit_text,   get_radio_check,  set_radio_check, request_paint,
};

// The window has one line, one port and one set of controls: the entries
// need no context to find them.
void install_win32_platform(torva_line &line)
{
    line.platform = platform_seam{&win32_ops, nullptr};
}
