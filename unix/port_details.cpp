// What sysfs and udev's /dev/serial links tell of a USB serial port, so that
// boxes on identical adapters can be told apart and named for good.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "unix/port_discovery.h"

namespace {

enum {
    // From the tty's device in sysfs up to its USB device: the usb-serial
    // port, the interface, the device.
    LEVELS_TO_USB_DEVICE = 4,
    SYSFS_VALUE_SIZE = 128,
};

// The first line of a small sysfs file; false when it cannot be read.
bool read_value(const std::string &path, char *value, std::size_t size)
{
    std::FILE *file = std::fopen(path.c_str(), "r");
    if (!file)
        return false;
    const bool read = std::fgets(value, static_cast<int>(size), file) != nullptr;
    std::fclose(file);
    if (read)
        value[std::strcspn(value, "\r\n")] = '\0';
    return read;
}

// Printable ASCII as it is, anything else as '?': an adapter's serial
// number is the maker's bytes.
void keep_printable(const char *text, char *out, std::size_t size)
{
    std::size_t used = 0;
    for (; *text != '\0' && used + 1 < size; ++text, ++used)
        out[used] = *text >= 0x20 && *text < 0x7f ? *text : '?';
    out[used] = '\0';
}

// The USB device above the tty (the folder with an idVendor), whose serial
// file holds the adapter's serial number; "" when none is found.
void read_serial_number(const char *root, const char *tty_name, char *serial, std::size_t size)
{
    serial[0] = '\0';
    const std::string link = std::string(root) + "/sys/class/tty/" + tty_name + "/device";
    char resolved[PATH_MAX];
    if (!realpath(link.c_str(), resolved))
        return;
    std::string folder = resolved;
    for (int level = 0; level < LEVELS_TO_USB_DEVICE && folder.size() > 1; ++level) {
        if (access((folder + "/idVendor").c_str(), F_OK) == 0) {
            char value[SYSFS_VALUE_SIZE];
            if (read_value(folder + "/serial", value, sizeof value))
                keep_printable(value, serial, size);
            return;
        }
        folder.erase(folder.rfind('/'));
    }
}

// The links in one of /dev/serial's folders that lead to the tty, by name.
int find_links(const char *root, const char *kind, const char *tty_name, char (*links)[PORT_LINK_SIZE])
{
    const std::string folder = std::string(root) + "/dev/serial/" + kind;
    DIR *listing = opendir(folder.c_str());
    if (!listing)
        return 0;
    std::vector<std::string> found;
    while (const dirent *entry = readdir(listing)) {
        char target[PATH_MAX];
        const std::string path = folder + "/" + entry->d_name;
        const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
        if (length <= 0)
            continue;
        target[length] = '\0';
        const char *slash = std::strrchr(target, '/');
        // A cut path would name another device or none.
        if (std::strcmp(slash ? slash + 1 : target, tty_name) == 0 && path.size() < PORT_LINK_SIZE)
            found.push_back(path);
    }
    closedir(listing);
    std::sort(found.begin(), found.end());
    const int count = std::min(static_cast<int>(found.size()), static_cast<int>(PORT_LINKS_MAX));
    for (int i = 0; i < count; ++i)
        std::snprintf(links[i], PORT_LINK_SIZE, "%s", found[static_cast<std::size_t>(i)].c_str());
    return count;
}

} // namespace

int read_latency_timer(const char *root, const char *tty_name)
{
    char value[SYSFS_VALUE_SIZE];
    const std::string path = std::string(root) + "/sys/class/tty/" + tty_name + "/device/latency_timer";
    if (!read_value(path, value, sizeof value))
        return -1;
    char *end = nullptr;
    const long ms = std::strtol(value, &end, 10);
    return end != value && *end == '\0' && ms >= 0 && ms <= 255 ? static_cast<int>(ms) : -1;
}

void find_port_details(const char *root, const char *tty_name, port_details &details)
{
    details = port_details{};
    details.by_path_count = find_links(root, "by-path", tty_name, details.by_path);
    details.by_id_count = find_links(root, "by-id", tty_name, details.by_id);
    read_port_driver(root, tty_name, details.driver, sizeof details.driver);
    read_serial_number(root, tty_name, details.serial, sizeof details.serial);
    details.latency_ms = read_latency_timer(root, tty_name);
}

bool tty_name_of(const char *device, char *name, std::size_t size)
{
    char resolved[PATH_MAX];
    if (!realpath(device, resolved) || std::strncmp(resolved, "/dev/", 5) != 0 || std::strchr(resolved + 5, '/'))
        return false;
    const int written = std::snprintf(name, size, "%s", resolved + 5);
    return written > 0 && static_cast<std::size_t>(written) < size;
}

bool serial_port_details(const char *device, port_details &details)
{
    char name[NAME_MAX + 1];
    if (!tty_name_of(device, name, sizeof name))
        return false;
    find_port_details("", name, details);
    return true;
}
