// Process-wide state of the application shell.
#pragma once

#include <windows.h>

#include "core/line.h"

extern HINSTANCE app_instance;
extern HWND main_hwnd;
// 1 when the next WM_ERASEBKGND may erase; most repaints draw over the old
// picture without clearing it first.
extern int erase_pending;
// The window's one line to the controller.
extern torva_line window_line;

LRESULT CALLBACK main_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// The About box (About and Exit commands of the menu).
void show_about_box(HWND owner);
