// The About box.
#include <windows.h>

#include "windows/app.h"
#include "windows/res/resource_ids.h"

static INT_PTR CALLBACK about_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    (void)lparam;
    switch (message) {
    case WM_INITDIALOG:
        // The icon control names an icon the resources don't hold; show the
        // program's own icon there instead of an empty frame.
        SendMessageA(GetWindow(dialog, GW_CHILD), STM_SETICON,
                     reinterpret_cast<WPARAM>(LoadIconA(app_instance, MAKEINTRESOURCEA(IDI_MAIN))), 0);
        return TRUE;
    case WM_COMMAND:
        // Esc and the close box arrive as IDCANCEL and close the box like OK.
        if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) {
            EndDialog(dialog, LOWORD(wparam));
            return TRUE;
        }
        return FALSE;
    default: return FALSE;
    }
}

void show_about_box(HWND owner)
{
    DialogBoxParamA(app_instance, MAKEINTRESOURCEA(IDD_ABOUT), owner, about_dialog_proc, 0);
}
