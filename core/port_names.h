// Which serial-device map entries name the programming box, and how the
// port's name found there becomes a device path. Portable, so the bounds
// can be tested without the registry.
#pragma once

#include <cstddef>

enum {
    // The programming box's driver lists it under one of these many names.
    PORT_VALUE_NAME_COUNT = 32,
    PORT_NAME_SIZE = 100,
    DEVICE_PATH_SIZE = 100,
};

// Formats the index-th value name to try ("\Device\silabser0",
// "\Device\slabser0", then "\Device\VCP0" to "\Device\VCP29") into buffer.
// Returns false for an index past the last name.
bool format_port_value_name(unsigned index, char *buffer, std::size_t size);

// Checks the data of a registry value as the port's name: it must hold a text
// that ends within the buffer and fits the device path. A text stored without
// its terminator is terminated here when there is room for it. Returns false
// for data to be treated as not found: empty, unterminated with no room left,
// or a name too long for the path.
bool accept_port_name(char *data, std::size_t data_size, std::size_t capacity);

// "\\.\" and the port's name: the device namespace prefix lets names such as
// COM10 and above open at all. Returns false when the result would not fit.
bool format_device_path(const char *port_name, char *buffer, std::size_t size);
