// The station's reload as torvactl's command line makes it: the same
// arguments and the config file parsed again, and taken only when nothing
// but the order, the lot, the operator, the golden file and its pin changed.
#pragma once

#include <string>

#include "cli/request.h"
#include "station/station.h"

struct config_reload {
    int argc;
    const char *const *argv;
    // The request the station runs under.
    const cli_request *running;
};

// station_reload's read; context is a config_reload.
bool reload_station_settings(void *context, unit_origin &origin, std::string &why);
