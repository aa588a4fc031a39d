// The main window procedure only dispatches: each message to the code that
// does its work.
#include <windows.h>

#include "windows/app.h"
#include "core/poll_tick.h"
#include "windows/res/resource_ids.h"
#include "core/control_ids.h"
#include "windows/controls.h"
#include "core/operator_actions.h"
#include "windows/paint.h"

// The core names the edit's focus-loss notification without Windows' headers.
static_assert(NOTIFY_KILLFOCUS == EN_KILLFOCUS, "the core's focus-loss code must be the edit control's");

// Returns 1 when the id is one of the program's commands.
static int on_command(HWND window, int id, int notify_code)
{
    // Ids in the operator range go to on_operator_command, whose result decides whether the
    // command counts as handled.
    switch (id) {
    case CMD_ABOUT: show_about_box(window); return 1;
    case CMD_EXIT: DestroyWindow(window); return 1;
    default:
        if (id >= ID_OPERATOR_FIRST && id <= ID_OPERATOR_LAST)
            return on_operator_command(window_line, id, notify_code);
        return 0;
    }
}

static void on_timer(void)
{
    // One poll tick on window_line, then the whole window is invalidated so the next WM_PAINT
    // redraws it.
    run_poll_tick(window_line);
    InvalidateRect(main_hwnd, NULL, TRUE);
}

static LRESULT on_erase_background(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Returning 1 tells Windows the background is erased, so the old pixels stay under the
    // repaint; only an erase_pending of exactly 1 lets one real erase through before the flag
    // clears.
    if (erase_pending != 1)
        return 1;
    erase_pending = 0;
    return DefWindowProcA(window, message, wparam, lparam);
}

LRESULT CALLBACK main_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_CREATE: create_controls(window); return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    // A move or a handled command sets erase_pending, so the next WM_ERASEBKGND clears the
    // background once; timer repaints alone skip that erase.
    case WM_MOVE: erase_pending = 1; return 0;
    case WM_PAINT: on_paint(window); return 0;
    case WM_ERASEBKGND: return on_erase_background(window, message, wparam, lparam);
    case WM_COMMAND:
        if (on_command(window, LOWORD(wparam), HIWORD(wparam))) {
            erase_pending = 1;
            return 0;
        }
        return DefWindowProcA(window, message, wparam, lparam);
    case WM_TIMER: on_timer(); return 0;
    // The brush on_ctlcolor_static returns is the message's result, which the static controls
    // paint with.
    case WM_CTLCOLORSTATIC: return reinterpret_cast<LRESULT>(on_ctlcolor_static(reinterpret_cast<HDC>(wparam)));
    default: return DefWindowProcA(window, message, wparam, lparam);
    }
}
