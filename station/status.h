// What the status server shows: the station as it is now, copied from the
// screen and its tally under the shared lock in one go, so that rendering and
// sending it take nothing from the boxes.
#pragma once

#include <cstdint>

#include "core/serial_port.h"
#include "station/station_screen.h"
#include "station/status_tally.h"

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
};

// Copies the station under the shared lock, then works out the rest (the
// seconds in each step, the totals, the order of the records) after it.
void status_snapshot(station_screen &screen, station_status &status);
