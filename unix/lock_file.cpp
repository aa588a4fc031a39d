#include "unix/lock_file.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/ascii.h"

namespace {

enum {
    LOCK_TEXT_SIZE = 32,
    TAKE_TRIES = 3,
    // A lock without a pid younger than this is another program's being made.
    PID_PENDING_SECONDS = 2,
};

const char *lock_folder(void)
{
    const char *folder = std::getenv("TORVA_LOCK_DIR");
    return folder && folder[0] ? folder : "/run/lock";
}

// "LCK..ttyUSB0"; a device below /dev/pts or another sub-folder gets its
// slashes as underscores: "LCK..pts_7".
bool lock_path_for(const char *device, char *path, std::size_t size)
{
    char resolved[PATH_MAX];
    const char *name = realpath(device, resolved) ? resolved : device;
    if (std::strncmp(name, "/dev/", 5) == 0)
        name += 5;
    char flat[PATH_MAX];
    std::size_t n = 0;
    for (; name[n] != '\0' && n + 1 < sizeof flat; ++n)
        flat[n] = name[n] == '/' ? '_' : name[n];
    flat[n] = '\0';
    const int written = std::snprintf(path, size, "%s/LCK..%s", lock_folder(), flat);
    return written > 0 && static_cast<std::size_t>(written) < size;
}

// What a lock file holds, and which file it was.
struct lock_owner {
    // 0 when it holds none.
    long pid;
    dev_t device;
    ino_t inode;
    time_t changed;
};

// Digits, spaces and newlines only: a pid written as text. "881\n" is as long
// as the old binary form, whose bytes of a pid always hold a zero.
bool is_text(const char *text, ssize_t length)
{
    for (ssize_t i = 0; i < length; ++i) {
        if (text[i] != ' ' && text[i] != '\n' && !is_ascii_digit(text[i]))
            return false;
    }
    return true;
}

// The pid in a lock file, text or the old binary form; false when the file
// could not be opened (it went meanwhile).
bool read_owner(const char *path, lock_owner &owner)
{
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat seen;
    char text[LOCK_TEXT_SIZE] = {};
    const bool known = fstat(fd, &seen) == 0;
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (!known)
        return false;
    owner = lock_owner{0, seen.st_dev, seen.st_ino, seen.st_mtime};
    if (got == static_cast<ssize_t>(sizeof(int)) && !is_text(text, got)) {
        int binary_pid = 0;
        std::memcpy(&binary_pid, text, sizeof binary_pid);
        owner.pid = binary_pid;
    } else if (got > 0) {
        owner.pid = std::strtol(text, nullptr, 10);
    }
    return true;
}

bool owner_is_alive(long pid)
{
    if (pid <= 0 || pid > INT_MAX)
        return false;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// A new empty file of a name of its own beside the lock ("LCK..ttyUSB0.a1B2c3").
int make_file_beside(const char *path, char *name, std::size_t size)
{
    const int written = std::snprintf(name, size, "%s.XXXXXX", path);
    if (written <= 0 || static_cast<std::size_t>(written) >= size)
        return -1;
    return mkostemp(name, O_CLOEXEC);
}

// The lock with this process's pid, under a name of its own: linked into
// place it appears whole, so no other run ever reads it empty or half written.
bool write_lock_copy(const char *path, char *copy, std::size_t size, ino_t &inode)
{
    const int fd = make_file_beside(path, copy, size);
    if (fd < 0)
        return false;
    char text[LOCK_TEXT_SIZE];
    const int length = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(getpid()));
    struct stat made;
    // Serial terminals read a lock as whatever user runs them.
    const bool written = fchmod(fd, 0644) == 0 && write(fd, text, static_cast<std::size_t>(length)) == length &&
                         fstat(fd, &made) == 0;
    close(fd);
    if (!written) {
        unlink(copy);
        return false;
    }
    inode = made.st_ino;
    return true;
}

// Deletes the stale lock only if it is still the file judged stale: it is
// moved aside in one step first, and a lock that another run put in its
// place meanwhile goes back (lost only if a third run took the place in
// that instant; the flock on the device still holds then).
void remove_stale(const char *path, const lock_owner &stale)
{
    char aside[PATH_MAX];
    const int reserved = make_file_beside(path, aside, sizeof aside);
    if (reserved < 0)
        return;
    close(reserved);
    if (rename(path, aside) != 0) {
        unlink(aside);
        return;
    }
    struct stat moved;
    // Another run's lock took the stale one's place meanwhile: it goes back. Should yet another be in
    // place by now, the moved one is left beside it rather than lost.
    if ((lstat(aside, &moved) != 0 || moved.st_dev != stale.device || moved.st_ino != stale.inode) &&
        link(aside, path) != 0)
        return;
    unlink(aside);
}

// True, with the detail, when the lock in place is someone's to keep;
// false when it is gone, or was stale and has been removed.
bool lock_is_held(const char *path, char *detail, std::size_t detail_size)
{
    struct stat seen;
    if (lstat(path, &seen) != 0)
        return false;
    if (!S_ISREG(seen.st_mode)) {
        std::snprintf(detail, detail_size, "%s is not a lock file; remove it", path);
        return true;
    }
    lock_owner owner{};
    if (!read_owner(path, owner))
        return false;
    // This process's pid: another box of this run, or a file this run did not
    // make (a pid reused since); either way not this box's to remove.
    if (owner.pid == static_cast<long>(getpid())) {
        std::snprintf(detail, detail_size, "locked by process %ld, this one (%s)", owner.pid, path);
        return true;
    }
    if (owner_is_alive(owner.pid)) {
        std::snprintf(detail, detail_size, "locked by process %ld (%s)", owner.pid, path);
        return true;
    }
    // Another program may create its lock first and write its pid after.
    if (owner.pid == 0 && std::time(nullptr) - owner.changed < PID_PENDING_SECONDS) {
        std::snprintf(detail, detail_size, "being locked by another program (%s)", path);
        return true;
    }
    remove_stale(path, owner);
    return false;
}

} // namespace

lock_file_result take_lock_file(const char *device, char *path, std::size_t path_size, std::uint64_t &inode,
                                char *detail, std::size_t detail_size)
{
    detail[0] = '\0';
    char copy[PATH_MAX];
    ino_t made = 0;
    if (!lock_path_for(device, path, path_size) || !write_lock_copy(path, copy, sizeof copy, made))
        return LOCK_FILE_UNAVAILABLE;
    lock_file_result result = LOCK_FILE_UNAVAILABLE;
    for (int attempt = 0; attempt < TAKE_TRIES; ++attempt) {
        // link never replaces a file, nor goes through a symbolic link.
        if (link(copy, path) == 0) {
            inode = made;
            result = LOCK_FILE_TAKEN;
            break;
        }
        if (errno != EEXIST)
            break;
        if (lock_is_held(path, detail, detail_size)) {
            result = LOCK_FILE_HELD;
            break;
        }
    }
    unlink(copy);
    return result;
}

void release_lock_file(const char *path, std::uint64_t inode)
{
    struct stat seen;
    if (path[0] != '\0' && lstat(path, &seen) == 0 && static_cast<std::uint64_t>(seen.st_ino) == inode)
        unlink(path);
}
