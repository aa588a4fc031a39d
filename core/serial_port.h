// The programming box's serial port. Each platform fills this in once
// (windows/serial_port.cpp, unix/serial_port.cpp); the window and torvactl
// hold a port each per line and reach it from their seam entries. The core
// itself never calls it.
#pragma once

#include <cstddef>
#include <cstdint>

enum port_status {
    PORT_OK = 0,
    // No such device.
    PORT_NOT_FOUND,
    // The device exists but this user may not open it.
    PORT_NO_ACCESS,
    // Another program holds it.
    PORT_BUSY,
    // It opened but is no serial port, or would not take the line settings.
    PORT_NOT_SERIAL,
    PORT_GET_STATE_FAILED,
    PORT_SET_STATE_FAILED,
    PORT_GET_TIMEOUTS_FAILED,
    PORT_SET_TIMEOUTS_FAILED,
    // Any other failure to open.
    PORT_OPEN_FAILED,
};

enum {
    PORT_PATH_SIZE = 128,
    PORT_NOTE_SIZE = 128,
    PORT_CANDIDATES_MAX = 32,
};

enum {
    PORT_LOCK_PATH_SIZE = 512,
    PORT_ERROR_DETAIL_SIZE = 256,
};

// One open port. Each line holds its own, so a process can drive several
// boxes; the platform keeps nothing between calls beyond what is here.
struct serial_port {
    // The platform's descriptor: a file descriptor, or a HANDLE; -1 is closed
    // on both.
    std::intptr_t handle = -1;
    bool gone = false;
    // The lock file taken for the device, "" when none.
    char lock_path[PORT_LOCK_PATH_SIZE] = "";
    // Which file it is, so only the one this port made is ever removed.
    std::uint64_t lock_inode = 0;
    char error_detail[PORT_ERROR_DETAIL_SIZE] = "";
    // The adapter's latency timer as read back once the port opened, and
    // the file it was read from; -1 and "" where there is none to read.
    int latency_ms = -1;
    char latency_file[PORT_PATH_SIZE] = "";
};

// Opens the device and sets the line. A device another program holds is
// refused as PORT_BUSY before it is opened where the platform can tell (the
// lock file serial terminals use), so a busy port's modem lines are never
// touched. Then: 300 baud, 8 data bits, no parity, one stop bit, raw, no flow
// control, RTS low; a one-byte read gives up after about 100 ms. On anything
// but PORT_OK the port stays closed.
port_status serial_port_open(serial_port &port, const char *device);
bool serial_port_is_open(const serial_port &port);
// The operations below do nothing (or read nothing) while the port is closed.
void serial_port_write(serial_port &port, const char *bytes, std::size_t count);
// 1 and the byte when one arrived within the read time-out, 0 otherwise.
int serial_port_read_byte(serial_port &port, unsigned char *byte);
void serial_port_purge_input(serial_port &port);
void serial_port_set_rts(serial_port &port, int raised);
// True once the port showed that the device went away: end of file, an I/O
// error, a hang-up, or a write that did not go out. Reads then give nothing
// and writes send nothing until the port is closed and opened again. The
// window never asks; torvactl stops at once and names the device.
bool serial_port_gone(const serial_port &port);
void serial_port_close(serial_port &port);
// The system's own words for why the last serial_port_open failed, or why
// the port went away, for a message that names the cause.
const char *serial_port_error_detail(const serial_port &port);

// A port the default choice may take, with why it is a candidate.
struct port_candidate {
    char device[PORT_PATH_SIZE];
    char note[PORT_NOTE_SIZE];
};
// The candidates in the order the default choice takes them: the first is the
// default. Returns how many were stored.
int serial_port_candidates(port_candidate *list, int capacity);
// How the candidates are found and ordered, in a few lines for a person.
const char *serial_port_search_rule(void);

// The open port's latency timer, in milliseconds, as read back once it
// opened: how long a USB adapter (FTDI's) holds the bytes it received before
// it hands them on. -1 where there is none to read: a pty, most other
// adapters, Windows.
int serial_port_latency_ms(const serial_port &port);
// Where the timer is set ("/sys/class/tty/ttyUSB0/device/latency_timer");
// "" where there is none.
const char *serial_port_latency_file(const serial_port &port);

enum {
    PORT_LINKS_MAX = 4,
    PORT_LINK_SIZE = 256,
    PORT_ID_SIZE = 64,
};

// What the system tells of a port beyond its name, so that identical boxes
// can be told apart and named for good.
struct port_details {
    // The links udev keeps: by the USB port the adapter is plugged into
    // (/dev/serial/by-path/...), and by its make and serial number
    // (/dev/serial/by-id/...).
    char by_path[PORT_LINKS_MAX][PORT_LINK_SIZE];
    int by_path_count;
    char by_id[PORT_LINKS_MAX][PORT_LINK_SIZE];
    int by_id_count;
    // The USB serial driver; "" when unknown.
    char driver[PORT_ID_SIZE];
    // The adapter's serial number, printable ASCII; "" when it has none.
    char serial[PORT_ID_SIZE];
    // As serial_port_latency_ms, read now.
    int latency_ms;
};
// False where the platform tells nothing of a device beyond its name
// (Windows), or when the device is no port it knows.
bool serial_port_details(const char *device, port_details &details);
