// Which USB serial ports may be the programming box, found through sysfs.
#pragma once

#include "core/serial_port.h"

// serial_port_candidates over a root folder that stands for "/", so tests can
// fake /sys and /dev. The devices stored are root + "/dev/<name>".
int find_port_candidates(const char *root, port_candidate *list, int capacity);
