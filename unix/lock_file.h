// The lock files serial terminals (minicom, cu, picocom) leave in /run/lock,
// in the old UUCP form: "LCK..ttyUSB0" holding the owner's pid as ten
// characters and a line feed. Looking there first finds a holder without
// opening the device, and opening is what would raise its DTR and RTS.
#pragma once

#include <cstddef>
#include <cstdint>

enum lock_file_result {
    LOCK_FILE_TAKEN,
    // A live process holds it (this one included); its pid is in the detail.
    LOCK_FILE_HELD,
    // The folder is missing or not ours to write: the flock alone guards.
    LOCK_FILE_UNAVAILABLE,
};

// Takes the lock file for the device (symbolic links resolved, so every name
// of one port shares one lock). The file appears whole, pid and all: it is
// written under another name and linked into place. A file left by a process
// that has died is replaced, and only if it is still that file; one holding
// this process's pid is never replaced; a symbolic link in its place is never
// followed. On LOCK_FILE_TAKEN, inode names the file made. The folder is
// $TORVA_LOCK_DIR when set (for tests), otherwise /run/lock.
lock_file_result take_lock_file(const char *device, char *path, std::size_t path_size, std::uint64_t &inode,
                                char *detail, std::size_t detail_size);
// Removes the lock file taken at path, if it is still the one made then.
void release_lock_file(const char *path, std::uint64_t inode);
