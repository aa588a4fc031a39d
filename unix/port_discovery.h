// Which USB serial ports may be the programming box, found through sysfs.
#pragma once

#include <cstddef>

#include "core/serial_port.h"

// serial_port_candidates over a root folder that stands for "/", so tests can
// fake /sys and /dev. The devices stored are root + "/dev/<name>".
int find_port_candidates(const char *root, port_candidate *list, int capacity);
// serial_port_details of /dev/<tty_name> ("ttyUSB0") over such a root; the
// links stored are root + "/dev/serial/...".
void find_port_details(const char *root, const char *tty_name, port_details &details);
// The latency timer of the tty's USB adapter in sysfs, in milliseconds; -1
// when it has none (only FTDI's driver shows one) or it reads as no number.
int read_latency_timer(const char *root, const char *tty_name);
// The last component of /sys/class/tty/<name>/device/driver over such a
// root; "" when there is no such link.
void read_port_driver(const char *root, const char *name, char *driver, std::size_t size);
// The name under /dev of the device a path leads to ("ttyUSB0" for a
// /dev/serial/by-id/... link); false for a path that leads elsewhere.
bool tty_name_of(const char *device, char *name, std::size_t size);
