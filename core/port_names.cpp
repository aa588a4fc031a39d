/*
 * Supplies the registry value names tried for the programming box, checks a value's data as a port
 * name, and prefixes that name into a device path. Each writes into the caller's buffer and
 * returns false rather than truncating.
 */
#include "core/port_names.h"

#include <cstdio>
#include <cstring>

static const char device_path_prefix[] = "\\\\.\\";

bool format_port_value_name(unsigned index, char *buffer, std::size_t size)
{
    int written;
    if (index == 0)
        written = std::snprintf(buffer, size, "%s", "\\Device\\silabser0");
    else if (index == 1)
        written = std::snprintf(buffer, size, "%s", "\\Device\\slabser0");
    else if (index < PORT_VALUE_NAME_COUNT)
        written = std::snprintf(buffer, size, "\\Device\\VCP%u", index - 2);
    else
        return false;
    // A result of size or more means snprintf cut the text short.
    return written > 0 && static_cast<std::size_t>(written) < size;
}

static std::size_t bounded_length(const char *text, std::size_t limit)
{
    std::size_t n = 0;
    while (n < limit && text[n] != '\0')
        ++n;
    return n;
}

bool accept_port_name(char *data, std::size_t data_size, std::size_t capacity)
{
    if (data_size == 0 || data_size > capacity)
        return false;
    std::size_t length = bounded_length(data, data_size);
    if (length == data_size) {
        if (data_size == capacity)
            return false;
        data[data_size] = '\0';
    }
    // sizeof counts the prefix's terminator, which leaves room for the path's own: 100 - 5 allows
    // at most 95 characters of name.
    const std::size_t longest = DEVICE_PATH_SIZE - sizeof device_path_prefix;
    return length > 0 && length <= longest;
}

bool format_device_path(const char *port_name, char *buffer, std::size_t size)
{
    int written = std::snprintf(buffer, size, "%s%s", device_path_prefix, port_name);
    return written > 0 && static_cast<std::size_t>(written) < size;
}
