// torvactl station: unit after unit, as each is plugged in, set to the golden
// settings and read back, each one recorded in an append-only audit log.
#pragma once

#include "cli/request.h"
#include "cli/session.h"

// Runs until Ctrl-C or a failure of the port or the log; returns the exit
// code. The log is opened, and synced once, before the port.
int run_station(const cli_request &request, const session_options &options);
