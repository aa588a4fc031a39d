// The serial-device map search behind serial_port_candidates, for the window,
// which tells a missing map from a map that names no programming box.
#pragma once

#include "core/serial_port.h"

enum {
    SERIAL_MAP_MISSING = -1,
};

// Stores up to capacity ports named in HKLM\HARDWARE\DEVICEMAP\SERIALCOMM
// under the programming box's driver names, in the order those names are
// tried. Returns how many were stored, or SERIAL_MAP_MISSING when the map
// itself could not be opened.
int search_serial_map(port_candidate *list, int capacity);
