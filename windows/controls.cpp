/*
 * Builds the main window's child controls from one table. create_controls walks the table in
 * order, so radio groups form as the table lists them. It gives each control its id, stores its
 * handle in the global that its row names, and gives each edit the GUI font and empty text.
 * control_handle looks ids up in the same table, so it gives a handle only after create_controls
 * has run. on_ctlcolor_static lets the window's own picture show behind its labels.
 */
#include "windows/controls.h"

#include "core/control_ids.h"

// NULL until create_controls fills them during WM_CREATE.
HWND radio_ccw, radio_cw, radio_norev, radio_cont_n, radio_timed_n, radio_timed_nc;
HWND edit_speed_nc, edit_speed_n, edit_speed_p;

struct control_row {
    const char *window_class;
    const char *text;
    DWORD style;
    DWORD ex_style;
    int x, y, width, height;
    int id;
    // Where the created handle is stored; NULL for the group box and the two push buttons, which
    // are reached by id alone.
    HWND *handle;
};

static const DWORD CHILD = WS_CHILD | WS_VISIBLE;

// Creation order matters: WS_GROUP starts a radio group that runs to the
// next control with WS_GROUP, so {CCW, CW} and the four reversing modes are
// the two groups, closed by the first edit.
static const control_row control_table[] = {
    {"BUTTON", "Direction", CHILD | BS_GROUPBOX, 0, 50, 380, 150, 70, ID_GROUP_DIRECTION, NULL},
    {"BUTTON", "CCW", CHILD | WS_GROUP | BS_AUTORADIOBUTTON, 0, 60, 400, 60, 40, ID_RADIO_CCW, &radio_ccw},
    {"BUTTON", "CW", CHILD | BS_AUTORADIOBUTTON, 0, 130, 400, 60, 40, ID_RADIO_CW, &radio_cw},
    {"BUTTON", NULL, CHILD | WS_GROUP | BS_AUTORADIOBUTTON, 0, 313, 380, 20, 20, ID_RADIO_NOREV, &radio_norev},
    {"BUTTON", NULL, CHILD | BS_AUTORADIOBUTTON, 0, 345, 260, 20, 20, ID_RADIO_CONT_N, &radio_cont_n},
    {"BUTTON", NULL, CHILD | BS_AUTORADIOBUTTON, 0, 285, 260, 20, 20, ID_RADIO_TIMED_N, &radio_timed_n},
    {"BUTTON", NULL, CHILD | BS_AUTORADIOBUTTON, 0, 285, 200, 20, 20, ID_RADIO_TIMED_NC, &radio_timed_nc},
    {"EDIT", "", CHILD | WS_GROUP | ES_NUMBER, WS_EX_CLIENTEDGE, 200, 200, 45, 20, ID_EDIT_SPEED_NC, &edit_speed_nc},
    {"EDIT", "", CHILD | ES_NUMBER, WS_EX_CLIENTEDGE, 200, 260, 45, 20, ID_EDIT_SPEED_N, &edit_speed_n},
    {"EDIT", "", CHILD | ES_NUMBER, WS_EX_CLIENTEDGE, 200, 320, 45, 20, ID_EDIT_SPEED_P, &edit_speed_p},
    {"BUTTON", "Send to motor", CHILD | BS_PUSHBUTTON, 0, 100, 490, 120, 40, ID_BUTTON_SEND, NULL},
    {"BUTTON", "Read motor", CHILD | BS_PUSHBUTTON, 0, 240, 490, 120, 40, ID_BUTTON_READ, NULL},
};

static void prepare_edit(HWND edit)
{
    // FALSE asks for no redraw now; the new control paints when the window does.
    SendMessageA(edit, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""));
}

void create_controls(HWND window)
{
    HINSTANCE instance = GetModuleHandleA(NULL);
    for (const control_row &row : control_table) {
        // For a child window the HMENU argument carries the control id, which is how GetDlgItem
        // finds these controls later.
        HWND control = CreateWindowExA(row.ex_style, row.window_class, row.text, row.style, row.x, row.y,
                                       row.width, row.height, window,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(row.id)), instance, NULL);
        if (row.handle)
            *row.handle = control;
        if (lstrcmpA(row.window_class, "EDIT") == 0)
            prepare_edit(control);
    }
}

HWND control_handle(int control_id)
{
    for (const control_row &row : control_table) {
        if (row.id == control_id)
            return row.handle ? *row.handle : NULL;
    }
    return NULL;
}

HBRUSH on_ctlcolor_static(HDC dc)
{
    SetBkColor(dc, WINDOW_COLOUR);
    // TRANSPARENT text together with the NULL brush leaves nothing painted behind a label, so the
    // window's picture shows through it.
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
}
