// torvactl.exe's console: Ctrl-C, Ctrl-Break and closing the console window
// only mark the run as interrupted.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <ctype.h>
#include <math.h>
#include <errno.h>

#include "audit/disk.h"
#include "session/console.h"
#include "session/service_manager.h"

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

void console_sleep_until(double deadline)
{
    // Sleep has no absolute form: the rest of the time, rounded up.
    const double left = deadline - console_monotonic_seconds();
    if (left > 0.0)
        console_sleep_ms(static_cast<unsigned>(ceil(left * 1000.0)));
}

void console_catch_interrupts(void)
{
    SetConsoleCtrlHandler(note_interrupt, TRUE);
}

bool console_interrupted(void)
{
    return InterlockedCompareExchange(&interrupted, 0, 0) != 0;
}

// Windows has no SIGUSR1: torvactl.exe reads its settings at the start alone.
bool console_catch_reload(void)
{
    return false;
}

bool console_reload_asked(void)
{
    return false;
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

console_file_lock console_lock_file(std::FILE *file)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    // Byte 2^62: no log grows that far, and it stays clear of the signed
    // 64-bit end that some implementations check.
    OVERLAPPED far_byte = {};
    far_byte.OffsetHigh = 0x40000000u;
    if (handle != INVALID_HANDLE_VALUE &&
        LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &far_byte))
        return FILE_LOCKED;
    if (GetLastError() == ERROR_LOCK_VIOLATION)
        return FILE_LOCK_HELD_ELSEWHERE;
    // The caller says why in errno's words.
    errno = ENOLCK;
    return FILE_LOCK_FAILED;
}

bool console_sync_folder_of(const char *path)
{
    // NTFS records a new file's name in its journal with the file's own
    // metadata; _commit on the file covers it.
    (void)path;
    return true;
}

bool console_seek(std::FILE *file, std::int64_t offset, int whence)
{
    return _fseeki64(file, offset, whence) == 0;
}

std::int64_t console_tell(std::FILE *file)
{
    return _ftelli64(file);
}

// "COM3", "\\.\COM12", "NUL", "CON": device names Windows keeps in every folder.
static bool names_device(const char *path, const char *prefix)
{
    const char *name = strncmp(path, "\\\\.\\", 4) == 0 ? path + 4 : path;
    const size_t length = strlen(prefix);
    if (_strnicmp(name, prefix, length) != 0)
        return false;
    name += length;
    while (isdigit(static_cast<unsigned char>(*name)))
        ++name;
    return *name == '\0' || *name == ':';
}

console_path_kind console_path_kind_of(const char *path)
{
    if (names_device(path, "NUL"))
        return PATH_DISCARD;
    if (names_device(path, "COM") || names_device(path, "LPT") || names_device(path, "CON") ||
        names_device(path, "AUX") || strncmp(path, "\\\\.\\", 4) == 0)
        return PATH_DEVICE;
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return PATH_MISSING;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PATH_FOLDER : PATH_FILE;
}

bool console_same_file(const char *a, const char *b)
{
    return _stricmp(a, b) == 0;
}

// "COM3", "com3" and "\\.\COM3" open one port.
bool console_same_device(const char *a, const char *b)
{
    const char *prefix = "\\\\.\\";
    if (strncmp(a, prefix, 4) == 0)
        a += 4;
    if (strncmp(b, prefix, 4) == 0)
        b += 4;
    return _stricmp(a, b) == 0;
}


bool console_host_name(char *name, std::size_t size)
{
    DWORD length = static_cast<DWORD>(size);
    return size > 0 && GetComputerNameA(name, &length) && name[0] != '\0';
}

struct console_thread {
    HANDLE handle;
    void (*work)(void *);
    void *context;
};

static DWORD WINAPI run_thread(LPVOID started)
{
    console_thread *thread = static_cast<console_thread *>(started);
    thread->work(thread->context);
    return 0;
}

console_thread *console_start_thread(void (*work)(void *context), void *context)
{
    console_thread *thread = new console_thread{NULL, work, context};
    thread->handle = CreateThread(NULL, 0, run_thread, thread, 0, NULL);
    if (!thread->handle) {
        delete thread;
        return nullptr;
    }
    return thread;
}

void console_join_thread(console_thread *thread)
{
    WaitForSingleObject(thread->handle, INFINITE);
    CloseHandle(thread->handle);
    delete thread;
}

static SRWLOCK shared_lock = SRWLOCK_INIT;

void console_lock(void)
{
    AcquireSRWLockExclusive(&shared_lock);
}

void console_unlock(void)
{
    ReleaseSRWLockExclusive(&shared_lock);
}

bool console_stdout_takes_escapes(void)
{
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode))
        return false;
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int console_terminal_columns(void)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
    return 80;
}

int console_terminal_rows(void)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
        return info.srWindow.Bottom - info.srWindow.Top + 1;
    return 24;
}

// A Windows console or pipe has no write that returns at once: _write waits
// until all is taken (a console paused by a selection resumes on a key). The
// station writes its screen outside the shared lock, so only the main thread
// ever waits here, never a box. _write keeps stdout's text mode (CRLF).
long console_write_at_once(console_stream stream, const char *bytes, std::size_t size)
{
    const int written = _write(_fileno(stream == CONSOLE_STDOUT ? stdout : stderr), bytes,
                               static_cast<unsigned>(size));
    if (written < 0 || (written == 0 && size > 0))
        return -1;
    // Its count includes the carriage returns text mode added.
    return static_cast<long>(size);
}

void console_wait_writable(console_stream stream, unsigned milliseconds)
{
    (void)stream;
    console_sleep_ms(milliseconds);
}

// No service manager runs torvactl.exe: nothing to tell, and stderr's lines go
// as they are, without the priority a station's screen gives them. What is
// written through stdio never carries one here: the collector, which does,
// is not in this build.
bool service_manager_listens(void)
{
    return false;
}

void service_manager_tell(const char *state)
{
    (void)state;
}

double service_watchdog_seconds(void)
{
    return 0.0;
}

void console_shape_stderr(void) {}

std::string console_shaped_line(const std::string &line)
{
    const bool has_priority = line.size() >= 3 && line[0] == '<' && line[1] >= '0' && line[1] <= '7' && line[2] == '>';
    return has_priority ? line.substr(3) : line;
}
