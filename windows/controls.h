// The main window's child controls and the colours of its static-coloured ones.
#pragma once

#include <windows.h>

// Window colour: class background, text background, static controls' background.
#define WINDOW_COLOUR RGB(212, 208, 200)

extern HWND radio_ccw, radio_cw, radio_norev, radio_cont_n, radio_timed_n, radio_timed_nc;
extern HWND edit_speed_nc, edit_speed_n, edit_speed_p;

// WM_CREATE: creates the controls as children of the window being created.
void create_controls(HWND window);

// The stored handle of the control with this id; NULL for controls that are
// known by id only.
HWND control_handle(int control_id);

// WM_CTLCOLORSTATIC: labels drawn in black straight onto the window's picture.
HBRUSH on_ctlcolor_static(HDC dc);
