// Process-wide state of the application shell.
#pragma once

#include <windows.h>

#include "core/line.h"
#include "core/serial_port.h"

extern HINSTANCE app_instance;
extern HWND main_hwnd;
// 1 when the next WM_ERASEBKGND may erase; most repaints draw over the old
// picture without clearing it first.
extern int erase_pending;
// The window's one line to the controller, and its port.
extern torva_line window_line;
extern serial_port window_port;

LRESULT CALLBACK main_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// The About box (About and Exit commands of the menu).
void show_about_box(HWND owner);
