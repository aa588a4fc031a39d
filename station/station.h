// torvactl station: unit after unit, as each is plugged in, set to the golden
// settings and read back, each one recorded in an append-only audit log.
#pragma once

#include "audit/unit_record.h"
#include "broker/broker.h"
#include "core/motor_values.h"
#include "session/session.h"

enum {
    // Programming boxes one station serves.
    STATION_BOXES_MAX = 16,
};

struct status_address;

// What a station is asked to do, checked before any port is opened.
struct station_request {
    // Every box, in the order given: at least one, none empty.
    const char *devices[STATION_BOXES_MAX];
    int device_count;
    double timeout_seconds;
    bool quiet;
    // The golden settings, all given.
    motor_values values;
    const char *log_path;
    // What every record says of the run: the recipe, the station, the order.
    unit_origin origin;
    // End once this many units passed, over all boxes; 0: run until stopped.
    long count;
    // Serve the status over HTTP (--listen); null for none.
    const status_address *listen;
    // Null: nothing published. Else the broker the records and the boxes'
    // status go to, under the station's name.
    const broker_options *publish;
};

// Runs until Ctrl-C, a failure of the port or the log, or the count; returns
// the exit code. The status server's address is bound first, then the log is
// opened, and synced once, before the port.
int run_station(const station_request &request, const session_options &options);
