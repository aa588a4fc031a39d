// What the audit log and torvactl's other outputs need of the disk: syncing
// a file and its folder, and telling what a path names. Each platform fills
// this in with its console (unix/console.cpp, windows/console.cpp).
#pragma once

#include <cstdint>
#include <cstdio>

// Flushes the file and has the system put it on the disk; false when either
// failed.
bool console_sync_file(std::FILE *file);
// An exclusive lock on an open file, held until it is closed, so one writer
// owns it: flock on Linux, LockFileEx on Windows (on a byte far past the end,
// so readers and the file's own appends are untouched).
enum console_file_lock { FILE_LOCKED, FILE_LOCK_HELD_ELSEWHERE, FILE_LOCK_FAILED };
console_file_lock console_lock_file(std::FILE *file);
// Has the system put the folder holding path on the disk, so a file newly
// made there survives a power cut with its name; false when that failed.
bool console_sync_folder_of(const char *path);

// fseek and ftell with 64-bit offsets on every platform: a log may outgrow
// 2 GiB, and Windows' long has 32 bits. console_tell gives -1 when it cannot
// say.
bool console_seek(std::FILE *file, std::int64_t offset, int whence);
std::int64_t console_tell(std::FILE *file);

// What a path names, for refusing an output that would land on a device.
enum console_path_kind {
    PATH_MISSING,
    PATH_FILE,
    PATH_FOLDER,
    // A terminal, a serial port or another device that is no place for text.
    PATH_DEVICE,
    // A device that takes or refuses writes as a file would: /dev/null,
    // /dev/full, NUL.
    PATH_DISCARD,
    // A pipe or socket.
    PATH_OTHER,
};
console_path_kind console_path_kind_of(const char *path);
// True when both paths name one existing file or device.
bool console_same_file(const char *a, const char *b);
// True when both names open the same port: the same name once links are
// resolved, or the same device by its number (two nodes of one device).
bool console_same_device(const char *a, const char *b);
