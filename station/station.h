// torvactl station: unit after unit, as each is plugged in, set to the golden
// settings and read back, each one recorded in an append-only audit log.
#pragma once

#include <string>

#include "audit/unit_record.h"
#include "broker/broker.h"
#include "core/motor_values.h"
#include "session/session.h"

enum {
    // Programming boxes one station serves.
    STATION_BOXES_MAX = 32,
};

struct status_address;

// What a reload (SIGUSR1: systemctl reload) asks of whoever started the
// station: its settings read again.
struct station_reload {
    // Null: nothing to re-read. Else fills origin with the run's as the
    // settings now give it, of which the station takes the order, the lot,
    // the operator, the recipe and the golden settings; or returns false
    // with why nothing can be taken (one line).
    bool (*read)(void *context, unit_origin &origin, std::string &why);
    void *context;
};

// What a station is asked to do, checked before any port is opened.
struct station_request {
    // Every box, in the order given: at least one, none empty.
    const char *devices[STATION_BOXES_MAX];
    // Each box's short name (UNIT_BOX_NAME_MAX at most, unique); null or ""
    // for a box known by its device.
    const char *names[STATION_BOXES_MAX];
    int device_count;
    double timeout_seconds;
    bool quiet;
    const char *log_path;
    // What every record says of the run: the recipe, the station, the order,
    // and the golden settings, all given. A reload may change all but the
    // station for the units that start after it.
    unit_origin origin;
    // End once this many units passed, over all boxes; 0: run until stopped.
    long count;
    // Serve the status over HTTP (--listen); null for none.
    const status_address *listen;
    // Null: nothing published. Else the broker the records and the boxes'
    // status go to, under the station's name.
    const broker_options *publish;
    station_reload reload;
};

// Runs until Ctrl-C, a failure of the port or the log, or the count; returns
// the exit code. The status server's address is bound first, then the log is
// opened, and synced once, before the port.
int run_station(const station_request &request, const session_options &options);
