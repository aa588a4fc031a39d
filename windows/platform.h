#pragma once

struct torva_line;

// Gives the line the Win32 implementation of the platform seam: the one port
// and the main window's controls.
void install_win32_platform(torva_line &line);
