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

namespace {

enum { LOCK_TEXT_SIZE = 32, TAKE_TRIES = 3 };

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

// The pid in a lock file, text or the old binary form; 0 when unreadable.
long read_owner(const char *path)
{
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[LOCK_TEXT_SIZE] = {};
    ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got == static_cast<ssize_t>(sizeof(int))) {
        int binary_pid = 0;
        std::memcpy(&binary_pid, text, sizeof binary_pid);
        return binary_pid;
    }
    return got > 0 ? std::strtol(text, nullptr, 10) : 0;
}

bool owner_is_alive(long pid)
{
    if (pid <= 0 || pid > INT_MAX)
        return false;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool write_own_pid(int fd)
{
    char text[LOCK_TEXT_SIZE];
    const int length = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(getpid()));
    return write(fd, text, static_cast<std::size_t>(length)) == length;
}

} // namespace

lock_file_result take_lock_file(const char *device, char *path, std::size_t path_size, char *detail,
                                std::size_t detail_size)
{
    detail[0] = '\0';
    if (!lock_path_for(device, path, path_size))
        return LOCK_FILE_UNAVAILABLE;
    for (int attempt = 0; attempt < TAKE_TRIES; ++attempt) {
        // O_EXCL: never through a symbolic link, never over another's file.
        int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const bool written = write_own_pid(fd);
            close(fd);
            if (written)
                return LOCK_FILE_TAKEN;
            unlink(path);
            return LOCK_FILE_UNAVAILABLE;
        }
        if (errno != EEXIST)
            return LOCK_FILE_UNAVAILABLE;
        struct stat seen;
        if (lstat(path, &seen) != 0)
            continue;
        if (!S_ISREG(seen.st_mode)) {
            std::snprintf(detail, detail_size, "%s is not a lock file; remove it", path);
            return LOCK_FILE_HELD;
        }
        const long owner = read_owner(path);
        if (owner_is_alive(owner) && owner != static_cast<long>(getpid())) {
            std::snprintf(detail, detail_size, "locked by process %ld (%s)", owner, path);
            return LOCK_FILE_HELD;
        }
        // Left by a process that has ended: take its place.
        unlink(path);
    }
    return LOCK_FILE_UNAVAILABLE;
}

void release_lock_file(const char *path)
{
    if (path[0] != '\0' && read_owner(path) == static_cast<long>(getpid()))
        unlink(path);
}
