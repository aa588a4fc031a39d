// The Linux names for the adapters the Windows program finds by their
// drivers' serial-device map entries: cp210x for \Device\silabser0 and
// \Device\slabser0, tried first; ftdi_sio for \Device\VCP0 to VCP29.
#include "unix/port_discovery.h"

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The order of these values is the ranking: comes_before compares groups first, so cp210x ports
// come before ftdi_sio ports, and both come before any others.
enum port_group {
    GROUP_CP210X,
    GROUP_FTDI,
    GROUP_OTHER,
};

enum {
    TTY_NAME_SIZE = 32,
    DRIVER_NAME_SIZE = 64,
};

// One /dev entry and its ranking keys: group, then number, then name.
struct found_port {
    port_group group;
    unsigned long number;
    char name[TTY_NAME_SIZE];
    char driver[DRIVER_NAME_SIZE];
};

// The number after a known prefix, or false for any other name (ttyS0,
// ttyUSB, ttyUSB0.lock).
static bool usb_tty_number(const char *name, unsigned long *number)
{
    static const char *const prefixes[] = {"ttyUSB", "ttyACM"};
    for (const char *prefix : prefixes) {
        std::size_t length = std::strlen(prefix);
        if (std::strncmp(name, prefix, length) != 0)
            continue;
        const char *digits = name + length;
        // A digit must come right after the prefix, or strtoul would skip spaces and take a sign.
        // A bare "ttyUSB" stops here on its ending NUL.
        if (*digits < '0' || *digits > '9')
            return false;
        char *end = nullptr;
        *number = std::strtoul(digits, &end, 10);
        // strtoul gives ULONG_MAX when the number overflows. A stop before the end, as in
        // "ttyUSB0.lock" at the '.', also fails.
        return *end == '\0' && *number != ULONG_MAX;
    }
    return false;
}

void read_port_driver(const char *root, const char *name, char *driver, std::size_t size)
{
    driver[0] = '\0';
    char link[PATH_MAX];
    char target[PATH_MAX];
    int written = std::snprintf(link, sizeof link, "%s/sys/class/tty/%s/device/driver", root, name);
    if (written < 0 || static_cast<std::size_t>(written) >= sizeof link)
        return;
    // readlink does not end the target with a NUL, so one byte is kept free for the NUL added
    // below.
    ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0)
        return;
    target[length] = '\0';
    const char *slash = std::strrchr(target, '/');
    // A name too long for the field is no driver this program knows.
    written = std::snprintf(driver, size, "%s", slash ? slash + 1 : target);
    if (written < 0 || static_cast<std::size_t>(written) >= size)
        driver[0] = '\0';
}

static port_group group_of(const char *driver)
{
    if (std::strcmp(driver, "cp210x") == 0)
        return GROUP_CP210X;
    if (std::strcmp(driver, "ftdi_sio") == 0)
        return GROUP_FTDI;
    return GROUP_OTHER;
}

// Ports that tie on group and number are ordered by name. For example, ttyACM0 and ttyUSB0, both
// cp210x with number 0, come out ttyACM0 first.
static bool comes_before(const found_port &a, const found_port &b)
{
    if (a.group != b.group)
        return a.group < b.group;
    if (a.number != b.number)
        return a.number < b.number;
    return std::strcmp(a.name, b.name) < 0;
}

// Keeps the best `capacity` ports seen so far, in order.
static void insert_ranked(found_port *kept, int *count, int capacity, const found_port &port)
{
    // Walks back from the end past every kept port that the new one ranks before. With capacity 2
    // and kept [A1, A3], a new A2 stops at 1 and replaces A3. A new A4 reaches 2, which is not
    // below capacity, so it is dropped.
    int at = *count;
    while (at > 0 && comes_before(port, kept[at - 1]))
        --at;
    if (at >= capacity)
        return;
    // When the list is full, the last kept port is overwritten rather than shifted past the end.
    int last = *count < capacity ? *count : capacity - 1;
    for (int i = last; i > at; --i)
        kept[i] = kept[i - 1];
    kept[at] = port;
    if (*count < capacity)
        ++*count;
}

static void describe(const found_port &port, char *note, std::size_t size)
{
    switch (port.group) {
    case GROUP_CP210X:
        std::snprintf(note, size, "%s", "cp210x (Silicon Labs CP210x, the box's usual adapter)");
        break;
    case GROUP_FTDI:
        std::snprintf(note, size, "%s", "ftdi_sio (FTDI, the box's other adapter)");
        break;
    default:
        if (port.driver[0] != '\0')
            std::snprintf(note, size, "%s (a USB serial port of another kind)", port.driver);
        else
            std::snprintf(note, size, "%s", "driver unknown (a USB serial port of another kind)");
        break;
    }
}

int find_port_candidates(const char *root, port_candidate *list, int capacity)
{
    // kept holds PORT_CANDIDATES_MAX entries, so a larger capacity is cut down to that.
    if (capacity > PORT_CANDIDATES_MAX)
        capacity = PORT_CANDIDATES_MAX;
    if (capacity <= 0)
        return 0;
    char dev[PATH_MAX];
    std::snprintf(dev, sizeof dev, "%s/dev", root);
    DIR *folder = opendir(dev);
    if (folder == nullptr)
        return 0;

    found_port kept[PORT_CANDIDATES_MAX];
    int count = 0;
    // readdir gives entries in no set order. Ranking each one as it comes makes the result the
    // same whatever that order is.
    while (const dirent *entry = readdir(folder)) {
        found_port port;
        std::size_t length = std::strlen(entry->d_name);
        if (length >= sizeof port.name || !usb_tty_number(entry->d_name, &port.number))
            continue;
        std::memcpy(port.name, entry->d_name, length + 1);
        read_port_driver(root, port.name, port.driver, sizeof port.driver);
        port.group = group_of(port.driver);
        insert_ranked(kept, &count, capacity, port);
    }
    closedir(folder);

    // list is filled at stored, not at i, so a kept port whose path is skipped leaves no gap in
    // the list.
    int stored = 0;
    for (int i = 0; i < count; ++i) {
        port_candidate *c = &list[stored];
        int written = std::snprintf(c->device, sizeof c->device, "%s/%s", dev, kept[i].name);
        // A cut path would name another device or none.
        if (written < 0 || static_cast<std::size_t>(written) >= sizeof c->device)
            continue;
        describe(kept[i], c->note, sizeof c->note);
        ++stored;
    }
    return stored;
}

int serial_port_candidates(port_candidate *list, int capacity)
{
    return find_port_candidates("", list, capacity);
}

const char *serial_port_search_rule(void)
{
    // This text states the order that comes_before and describe apply.
    return "USB serial ports served by cp210x (Silicon Labs CP210x, the box's usual adapter), then by\n"
           "ftdi_sio (FTDI, its other adapter), then any other /dev/ttyUSB* or /dev/ttyACM*; by number\n"
           "within each group.";
}
