#pragma once

// Puts the Win32 implementation of the platform seam in force.
void install_win32_platform(void);
