// What the status server shows: the station as it is now, copied from the
// screen and its tally under the shared lock in one go, so that rendering and
// sending it take nothing from the boxes.
#pragma once

#include <cstdint>

#include "core/serial_port.h"
#include "station/station_screen.h"
#include "station/status_tally.h"
#include "status/status_server.h"

struct box_status {
    // Its name, or its device when it has none.
    char box[PORT_PATH_SIZE];
    char device[PORT_PATH_SIZE];
    box_activity step;
    // The step as the terminal shows it: "remove the unit: failed".
    char step_text[SCREEN_STEP_SIZE];
    remove_kind remove;
    // "" when the box is on no unit.
    char unit[SCREEN_IDNUM_SIZE];
    // In the step.
    double secs;
    bool up;
    box_tally tally;
};

// What the station's publisher knows, for a station that publishes.
struct publish_status {
    bool publishing;
    // Connected to the broker now.
    bool broker_up;
    // The collector's last word on this log's own records: its seq (0: none
    // yet) and head ("").
    std::uint64_t confirmed_seq;
    char confirmed_head[SHA256_HEX_SIZE];
    // Records of the log the collector has not confirmed: the log's last seq
    // less the confirmed one.
    std::uint64_t backlog;
    // The collector's head differs from this log's own record there.
    bool central_mismatch;
};

struct station_status {
    // The station, its work order, the lot, the operator and the recipe's
    // SHA-256 as the records name them, and the log's head: "" for none.
    char station[UNIT_NAME_SIZE];
    char order[UNIT_NAME_SIZE];
    char lot[UNIT_NAME_SIZE];
    char operator_name[UNIT_NAME_SIZE];
    char recipe[SHA256_HEX_SIZE];
    char head[SHA256_HEX_SIZE];
    char started[UNIT_TIME_SIZE];
    // The same in seconds since 1970.
    std::int64_t started_at;
    int box_count;
    box_status boxes[STATION_BOXES_MAX];
    // This run's units by result.
    long totals[UNIT_RESULTS];
    // The log's records of the current order by result, across restarts:
    // this run's and those before it.
    long order_totals[UNIT_RESULTS];
    long field_failures[UNIT_FIELD_COUNT];
    // The last records, newest first.
    int recent_count;
    recent_record recent[STATUS_RECENT_MAX];
    long log_records;
    // Seconds since 1970; 0 before the first record.
    std::int64_t last_record_time;
    // The seq of the log's last record; 0 while it has none.
    std::uint64_t log_seq;
    publish_status publish;
};

// Copies the station under the shared lock, then works out the rest (the
// seconds in each step, the totals, the order of the records, what the
// publisher knows) after it.
void status_snapshot(station_screen &screen, station_status &status);
// The status server's site for the station: each resource from a snapshot
// of screen taken for it.
status_site station_status_site(station_screen &screen);
