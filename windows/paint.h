// Drawing of the main window's client area.
#pragma once

#include <windows.h>

// WM_PAINT of the main window.
void on_paint(HWND window);

// Draws the whole picture into dc: pictures, texts and grid lines. Knows
// nothing of BeginPaint, so it can draw into any device context.
void paint_window(HDC dc);
