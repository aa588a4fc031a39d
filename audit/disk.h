// What the audit log and torvactl's other outputs need of the disk: syncing
// a file and its folder, and telling what a path names. Each platform fills
// this in with its console (unix/console.cpp, windows/console.cpp).
#pragma once

#include <cstdio>

// Flushes the file and has the system put it on the disk; false when either
// failed.
bool console_sync_file(std::FILE *file);
// Has the system put the folder holding path on the disk, so a file newly
// made there survives a power cut with its name; false when that failed.
bool console_sync_folder_of(const char *path);

// Locks the open file against any other process that locks it, until it is
// closed; false at once when another holds it (errno says why).
bool console_lock_file(std::FILE *file);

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
