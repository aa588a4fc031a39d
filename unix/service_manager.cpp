// systemd's side of a service, without libsystemd: the notification
// socket's one datagram, the watchdog's environment, and stderr shaped for
// the journal or a file.
#include "session/service_manager.h"

#include <errno.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "unix/stderr_lines.h"

namespace {

// What stderr is, as console_shape_stderr found it; plain until then.
stderr_form shaped_form = STDERR_PLAIN;

// A line not yet ended, kept until its line feed comes (stdio's buffer may
// hand a long line over in parts). Only ever touched under stderr's own lock.
std::string unended;

bool notify_address(sockaddr_un &address, socklen_t &length)
{
    const char *path = std::getenv("NOTIFY_SOCKET");
    if (!path || (path[0] != '/' && path[0] != '@'))
        return false;
    const std::size_t size = std::strlen(path);
    if (size < 2 || size > sizeof address.sun_path)
        return false;
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path, size);
    // An abstract socket's name starts with a NUL byte and is not ended by one.
    if (path[0] == '@')
        address.sun_path[0] = '\0';
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size + (path[0] == '/' ? 1 : 0));
    if (length > sizeof address)
        length = sizeof address;
    return true;
}

// The decimal number the whole of text is; false for anything else.
bool parse_unsigned(const char *text, unsigned long long &value)
{
    if (!text || text[0] < '0' || text[0] > '9')
        return false;
    char *end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 10);
    return errno == 0 && end && *end == '\0';
}

// $JOURNAL_STREAM is "DEVICE:INODE" of the stream the service manager gave
// the journal; stderr is the journal only while it is still that stream.
bool stderr_is_the_journal(const struct stat &seen)
{
    const char *stream = std::getenv("JOURNAL_STREAM");
    if (!stream)
        return false;
    const char *colon = std::strchr(stream, ':');
    if (!colon)
        return false;
    const std::string device(stream, static_cast<std::size_t>(colon - stream));
    unsigned long long device_number = 0, inode = 0;
    return parse_unsigned(device.c_str(), device_number) && parse_unsigned(colon + 1, inode) &&
           device_number == static_cast<unsigned long long>(seen.st_dev) &&
           inode == static_cast<unsigned long long>(seen.st_ino);
}

stderr_form find_stderr_form()
{
    struct stat seen;
    if (isatty(STDERR_FILENO) == 1 || fstat(STDERR_FILENO, &seen) != 0)
        return STDERR_PLAIN;
    if (stderr_is_the_journal(seen))
        return STDERR_JOURNAL;
    return S_ISREG(seen.st_mode) ? STDERR_TIMED : STDERR_PLAIN;
}

bool write_whole(const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// stdio's stderr hands its bytes here; each whole line goes out shaped, in
// one write, so lines of several threads never mix.
ssize_t write_shaped(void *, const char *bytes, size_t size)
{
    unended.append(bytes, size);
    std::size_t start = 0;
    bool written = true;
    for (std::size_t end = unended.find('\n'); end != std::string::npos; end = unended.find('\n', start)) {
        written = write_whole(console_shaped_line(unended.substr(start, end + 1 - start))) && written;
        start = end + 1;
    }
    unended.erase(0, start);
    return written ? static_cast<ssize_t>(size) : -1;
}

} // namespace

bool service_manager_listens(void)
{
    sockaddr_un address;
    socklen_t length = 0;
    return notify_address(address, length);
}

void service_manager_tell(const char *state)
{
    sockaddr_un address;
    socklen_t length = 0;
    if (!notify_address(address, length))
        return;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    (void)sendto(fd, state, std::strlen(state), MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&address),
                 length);
    close(fd);
}

double service_watchdog_seconds(void)
{
    unsigned long long microseconds = 0, pid = 0;
    if (!parse_unsigned(std::getenv("WATCHDOG_USEC"), microseconds) || microseconds == 0)
        return 0.0;
    const char *for_pid = std::getenv("WATCHDOG_PID");
    if (for_pid && (!parse_unsigned(for_pid, pid) || pid != static_cast<unsigned long long>(getpid())))
        return 0.0;
    return static_cast<double>(microseconds) / 1e6;
}

void console_shape_stderr(void)
{
    shaped_form = find_stderr_form();
    cookie_io_functions_t shaping = {};
    shaping.write = write_shaped;
    FILE *shaped = fopencookie(nullptr, "w", shaping);
    if (!shaped)
        return;
    // Handed over line by line, as a terminal's stderr would be.
    setvbuf(shaped, nullptr, _IOLBF, 0);
    stderr = shaped;
}

std::string console_shaped_line(const std::string &line)
{
    timespec now = {0, 0};
    clock_gettime(CLOCK_REALTIME, &now);
    return shape_stderr_line(shaped_form, line, now.tv_sec, static_cast<int>(now.tv_nsec / 1000000));
}
