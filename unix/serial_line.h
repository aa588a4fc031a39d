// The descriptor-level steps behind serial_port_open, so a test can hold a
// second descriptor on the same device the way another torva process would.
#pragma once

#include <cstddef>

#include "core/serial_port.h"

// Opens device, takes its exclusive lock and sets the line as
// serial_port_open does. On PORT_OK stores the descriptor in *fd; otherwise
// nothing stays open and detail tells why.
port_status serial_line_open(const char *device, int *fd, char *detail, std::size_t size);
// Gives up the lock and closes.
void serial_line_close(int fd);
