// The programming box's port through termios.
#include "unix/serial_line.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/serial.h>
#endif

#include <cstdio>
#include <cstring>

#include "core/serial_port.h"
#include "unix/lock_file.h"
#include "unix/port_discovery.h"

enum { READ_TIMEOUT_MS = 100 };

static port_status fail(int fd, port_status status, const char *step, int error, char *detail, std::size_t size)
{
    std::snprintf(detail, size, "%s: %s", step, std::strerror(error));
    if (fd >= 0)
        close(fd);
    return status;
}

static port_status status_of_open_error(int error)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return PORT_NOT_FOUND;
    case EACCES:
    case EPERM:
        return PORT_NO_ACCESS;
    case EBUSY:
        return PORT_BUSY;
    default:
        return PORT_OPEN_FAILED;
    }
}

static void set_modem_line(int fd, int bits, int raised)
{
    // A pty has no modem lines and refuses this; that is no failure.
    (void)ioctl(fd, raised ? TIOCMBIS : TIOCMBIC, &bits);
}

static void make_raw_300_8n1(termios *line)
{
    cfmakeraw(line);
    line->c_cflag &= static_cast<tcflag_t>(~(CSIZE | PARENB | CSTOPB | CRTSCTS));
    line->c_cflag |= CS8 | CLOCAL | CREAD;
    line->c_iflag &= static_cast<tcflag_t>(~(IXON | IXOFF | IXANY));
    // A one-byte read returns after a tenth of a second with nothing: the
    // tick's pace, as the Windows read time-out gives it.
    line->c_cc[VMIN] = 0;
    line->c_cc[VTIME] = 1;
    cfsetispeed(line, B300);
    cfsetospeed(line, B300);
}

// A USB adapter holds what it received until its latency timer runs out
// (FTDI's: 16 ms unless lowered), so every reply comes that much later.
// Asked for low latency, a driver that takes the flag hands bytes on at
// once; a pty, or a driver that refuses it, is no failure: the timer is read
// back after the open, and a long one is said.
static void ask_low_latency(int fd)
{
#ifdef __linux__
    serial_struct info{};
    if (ioctl(fd, TIOCGSERIAL, &info) == 0) {
        info.flags |= ASYNC_LOW_LATENCY;
        (void)ioctl(fd, TIOCSSERIAL, &info);
    }
#else
    (void)fd;
#endif
}

// The lock holds against every other opener, root included (TIOCEXCL alone
// does not stop root), and goes with the descriptor however the process ends.
static port_status lock_line(int fd, char *detail, std::size_t size)
{
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        if (error == EWOULDBLOCK)
            return fail(fd, PORT_BUSY, "locked by another program", error, detail, size);
        return fail(fd, PORT_OPEN_FAILED, "flock", error, detail, size);
    }
    (void)ioctl(fd, TIOCEXCL);
    return PORT_OK;
}

static port_status set_line(int fd, char *detail, std::size_t size)
{
    termios line;
    if (tcgetattr(fd, &line) != 0)
        return fail(fd, PORT_NOT_SERIAL, "tcgetattr", errno, detail, size);
    make_raw_300_8n1(&line);
    if (tcsetattr(fd, TCSANOW, &line) != 0)
        return fail(fd, PORT_NOT_SERIAL, "tcsetattr", errno, detail, size);
    // RTS stays low until start-up raises it.
    set_modem_line(fd, TIOCM_RTS, 0);
    ask_low_latency(fd);
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail(fd, PORT_OPEN_FAILED, "fcntl", errno, detail, size);
    return PORT_OK;
}

port_status serial_line_open(const char *device, int *fd_out, char *detail, std::size_t size)
{
    detail[0] = '\0';
    // Without O_NONBLOCK the open would wait for carrier on a port whose
    // CLOCAL is still off.
    int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        return fail(-1, status_of_open_error(error), "open", error, detail, size);
    }
    // Ask whether it is a terminal before the lock, so no one's lock is taken
    // on something that is no port.
    termios probe;
    if (tcgetattr(fd, &probe) != 0)
        return fail(fd, PORT_NOT_SERIAL, "not a serial port", errno, detail, size);
    port_status status = lock_line(fd, detail, size);
    if (status == PORT_OK)
        status = set_line(fd, detail, size);
    if (status == PORT_OK)
        *fd_out = fd;
    return status;
}

void serial_line_close(int fd)
{
    // TIOCEXCL outlives the descriptor on a tty that stays allocated (a pty
    // whose other end is open), so it is undone before closing.
    (void)ioctl(fd, TIOCNXCL);
    close(fd);
}

port_status serial_port_open(serial_port &port, const char *device)
{
    serial_port_close(port);
    port.error_detail[0] = '\0';
    switch (take_lock_file(device, port.lock_path, sizeof port.lock_path, port.lock_inode, port.error_detail,
                           sizeof port.error_detail)) {
    case LOCK_FILE_HELD: port.lock_path[0] = '\0'; return PORT_BUSY;
    case LOCK_FILE_UNAVAILABLE: port.lock_path[0] = '\0'; break;
    case LOCK_FILE_TAKEN: break;
    }
    int fd = -1;
    port_status status = serial_line_open(device, &fd, port.error_detail, sizeof port.error_detail);
    if (status != PORT_OK) {
        release_lock_file(port.lock_path, port.lock_inode);
        port.lock_path[0] = '\0';
        return status;
    }
    port.handle = fd;
    port.gone = false;
    // A tty's name is short: one that does not fit has no timer here.
    char name[64];
    port.latency_ms = tty_name_of(device, name, sizeof name) ? read_latency_timer("", name) : -1;
    if (port.latency_ms >= 0)
        std::snprintf(port.latency_file, sizeof port.latency_file, "/sys/class/tty/%s/device/latency_timer", name);
    return PORT_OK;
}

static int fd_of(const serial_port &port)
{
    return static_cast<int>(port.handle);
}

static void note_gone(serial_port &port, const char *what, int error)
{
    if (port.gone)
        return;
    port.gone = true;
    if (error != 0)
        std::snprintf(port.error_detail, sizeof port.error_detail, "%s: %s", what, std::strerror(error));
    else
        std::snprintf(port.error_detail, sizeof port.error_detail, "%s", what);
}

bool serial_port_gone(const serial_port &port)
{
    return port.gone;
}

bool serial_port_is_open(const serial_port &port)
{
    return port.handle >= 0;
}

void serial_port_write(serial_port &port, const char *bytes, std::size_t count)
{
    if (port.handle < 0 || port.gone)
        return;
    std::size_t done = 0;
    while (done < count) {
        ssize_t written = write(fd_of(port), bytes + done, count - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            note_gone(port, "write", written < 0 ? errno : 0);
            return;
        }
        done += static_cast<std::size_t>(written);
    }
    // On the line when this returns, as a synchronous WriteFile is.
    int drained;
    while ((drained = tcdrain(fd_of(port))) != 0 && errno == EINTR) {
    }
    if (drained != 0 && (errno == EIO || errno == ENXIO || errno == ENODEV))
        note_gone(port, "tcdrain", errno);
}

static long elapsed_ms(const timespec &since)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - since.tv_sec) * 1000L + (now.tv_nsec - since.tv_nsec) / 1000000L;
}

// A hung-up device answers at once with nothing; waiting out the time-out
// keeps the callers' loops at their usual pace instead of spinning.
static void wait_out_timeout(const timespec &since)
{
    long left = READ_TIMEOUT_MS - elapsed_ms(since);
    if (left <= 0)
        return;
    timespec pause = {0, left * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// Waits up to the read time-out for a byte. With VMIN 0 a read of nothing
// means only "time-out", so poll tells a device that went away (hang-up,
// error) from a quiet line, and a read of nothing after POLLIN is the end.
static int read_one(serial_port &port, unsigned char *byte)
{
    pollfd watch = {fd_of(port), POLLIN, 0};
    int ready = poll(&watch, 1, READ_TIMEOUT_MS);
    if (ready < 0) {
        if (errno != EINTR)
            note_gone(port, "poll", errno);
        return 0;
    }
    if (ready == 0)
        return 0;
    if (watch.revents & POLLIN) {
        ssize_t got = read(fd_of(port), byte, 1);
        if (got == 1)
            return 1;
        if (got == 0)
            note_gone(port, "end of file", 0);
        else if (errno != EINTR && errno != EAGAIN)
            note_gone(port, "read", errno);
        return 0;
    }
    if (watch.revents & (POLLHUP | POLLERR | POLLNVAL))
        note_gone(port, watch.revents & POLLHUP ? "hang-up" : "device error", 0);
    return 0;
}

int serial_port_read_byte(serial_port &port, unsigned char *byte)
{
    if (port.handle < 0)
        return 0;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (!port.gone && read_one(port, byte))
        return 1;
    wait_out_timeout(start);
    return 0;
}

void serial_port_purge_input(serial_port &port)
{
    if (port.handle >= 0)
        tcflush(fd_of(port), TCIFLUSH);
}

void serial_port_set_rts(serial_port &port, int raised)
{
    if (port.handle >= 0)
        set_modem_line(fd_of(port), TIOCM_RTS, raised);
}

void serial_port_close(serial_port &port)
{
    if (port.handle < 0)
        return;
    serial_line_close(fd_of(port));
    port.handle = -1;
    port.gone = false;
    port.latency_ms = -1;
    port.latency_file[0] = '\0';
    release_lock_file(port.lock_path, port.lock_inode);
    port.lock_path[0] = '\0';
}

const char *serial_port_error_detail(const serial_port &port)
{
    return port.error_detail;
}

int serial_port_latency_ms(const serial_port &port)
{
    return port.latency_ms;
}

const char *serial_port_latency_file(const serial_port &port)
{
    return port.latency_file;
}
