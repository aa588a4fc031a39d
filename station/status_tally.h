// What the station counts for its status server beside the screen's rows:
// each box's units by result and by duration, the settings that failed, and
// from the log as it takes each record: the last records, their count and
// the chain's head. Kept in the station's screen and changed only under the
// shared lock, by the boxes.
#pragma once

#include <cstdint>

#include "audit/unit_index.h"
#include "audit/unit_record.h"
#include "station/station.h"

enum {
    UNIT_RESULTS = UNIT_INTERRUPTED + 1,
    STATUS_RECENT_MAX = 10,
    DURATION_BOUNDS_COUNT = 9,
};

// The upper bounds of the unit-duration buckets, in seconds: a unit takes
// from 5 to 60 s, a slow one longer.
extern const double DURATION_BOUNDS[DURATION_BOUNDS_COUNT];

// A record the log took, as the status page lists it.
struct recent_record {
    // Its place in the log's chain.
    std::uint64_t seq;
    char time[UNIT_TIME_SIZE];
    // Its box's name, or its device when the box has none.
    char box[UNIT_DEVICE_SIZE];
    // "" when no reading named the unit.
    char idnum[READING_TEXT_SIZE];
    unit_result result;
    // fail: the settings that differ ("C-N, direction"); error and
    // interrupted: why; pass: "".
    char detail[UNIT_WHY_SIZE];
};

struct box_tally {
    long units[UNIT_RESULTS];
    // Units by duration: one count per bucket, the last for those beyond
    // every bound (not cumulative).
    long durations[DURATION_BOUNDS_COUNT + 1];
    double duration_sum;
    bool has_last;
    // The unit of the box's last record ("" when none named it), and its result.
    char last_unit[READING_TEXT_SIZE];
    unit_result last_result;
};

struct station_tally {
    // What the records of the run name now (the station, order, lot,
    // operator, recipe): the station's, which a reload changes under the
    // shared lock.
    const unit_origin *origin;
    // The log's units and orders, kept by the boxes as they record: the
    // current order's records across restarts are counted from it. Null
    // when there is none.
    const unit_index *units;
    // UTC, as the log writes times, and in seconds since 1970.
    char started[UNIT_TIME_SIZE];
    std::int64_t started_at;
    box_tally boxes[STATION_BOXES_MAX];
    long field_failures[UNIT_FIELD_COUNT];
    // A ring of the last records: recent_next is where the next one goes.
    recent_record recent[STATUS_RECENT_MAX];
    int recent_count;
    int recent_next;
    // Records the log took since the start, and when the last one went in
    // (seconds since 1970; 0 before the first).
    long log_records;
    std::int64_t last_record_time;
    // The seq of the log's last record: its own at the start, then each
    // record's as it is taken; 0 while the log has none.
    std::uint64_t log_seq;
    // The log's head as audit_log keeps it: "" while the log has no record.
    char head[SHA256_HEX_SIZE];
};

// Empty counts, started now, for a run of origin over a log whose head is
// log_head, whose last record is the log_seq-th, and whose records units
// indexes.
void tally_start(station_tally &tally, const unit_origin &origin, const char *log_head, std::uint64_t log_seq,
                 const unit_index *units);
// A unit's verdict for its box's counts, whether or not the log took it.
void tally_unit(station_tally &tally, int box, const unit_record &record);
// The log took record at when, as its seq-th, and its head is now log_head.
void tally_logged(station_tally &tally, const unit_record &record, std::uint64_t seq, const char *log_head,
                  std::int64_t when);
