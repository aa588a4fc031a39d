// torvactl.exe's console: Ctrl-C, Ctrl-Break and closing the console window
// only mark the run as interrupted.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include "cli/console.h"

static volatile LONG interrupted;

static BOOL WINAPI note_interrupt(DWORD control_type)
{
    (void)control_type;
    InterlockedExchange(&interrupted, 1);
    // For a close event Windows ends the process when this returns; give the
    // command in flight the few hundred milliseconds it needs first.
    if (control_type == CTRL_CLOSE_EVENT)
        Sleep(2000);
    return TRUE;
}

void console_sleep_ms(unsigned milliseconds)
{
    // In slices, so an interrupt ends a long pause within a tick.
    while (milliseconds > 0 && InterlockedCompareExchange(&interrupted, 0, 0) == 0) {
        unsigned slice = milliseconds < 50 ? milliseconds : 50;
        Sleep(slice);
        milliseconds -= slice;
    }
}

double console_monotonic_seconds(void)
{
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

void console_catch_interrupts(void)
{
    SetConsoleCtrlHandler(note_interrupt, TRUE);
}

bool console_interrupted(void)
{
    return InterlockedCompareExchange(&interrupted, 0, 0) != 0;
}

bool console_stderr_is_terminal(void)
{
    return _isatty(_fileno(stderr)) != 0;
}

bool console_stdout_is_terminal(void)
{
    return _isatty(_fileno(stdout)) != 0;
}

void console_binary_stdout(void)
{
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

bool console_sync_file(std::FILE *file)
{
    return fflush(file) == 0 && _commit(_fileno(file)) == 0;
}
