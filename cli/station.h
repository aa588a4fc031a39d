// torvactl station: unit after unit, as each is plugged in, set to the golden
// settings and read back, each one recorded in an append-only audit log.
#pragma once

#include <cstdio>

#include "cli/request.h"
#include "cli/session.h"

// Runs until Ctrl-C or a failure of the port or the log; returns the exit
// code. The log is opened, and synced once, before the port.
int run_station(const cli_request &request, const session_options &options);
// EXIT_USAGE after one line on err when two of the boxes open one device (a
// link and its target, two nodes of one device); -1 when each is its own.
// Opens nothing: two lines on one port would program each unit twice.
int check_boxes_named_once(const cli_request &request, std::FILE *err);
