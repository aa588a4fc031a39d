/*
 * Keeps the station's status counts. tally_start empties a station_tally and stamps when it
 * started. tally_unit then adds each unit's verdict to its box's counts by result and by duration
 * bucket. tally_logged writes each record the log takes into a ring of the last STATUS_RECENT_MAX.
 * The tally keeps pointers to the origin and unit index it was started with, so both must outlive
 * it.
 */
#include "station/status_tally.h"

#include <cstring>
#include <ctime>

const double DURATION_BOUNDS[DURATION_BOUNDS_COUNT] = {5, 10, 15, 20, 30, 45, 60, 90, 120};

namespace {

// Bounds are inclusive upper limits: 5 s goes in bucket 0, 5.1 s in bucket 1, and anything over
// 120 s in bucket 9, the one past every bound.
int duration_bucket(double secs)
{
    int bucket = 0;
    while (bucket < DURATION_BOUNDS_COUNT && secs > DURATION_BOUNDS[bucket])
        ++bucket;
    return bucket;
}

// Detail is emptied first, so a pass leaves "". When a label does not fit, snprintf's return
// pushes used to size or beyond and the loop stops, leaving the text cut but terminated.
void describe(const unit_record &record, char *detail, std::size_t size)
{
    detail[0] = '\0';
    if (record.result == UNIT_ERROR || record.result == UNIT_INTERRUPTED) {
        std::snprintf(detail, size, "%s", record.why);
        return;
    }
    if (record.result != UNIT_FAIL)
        return;
    std::size_t used = 0;
    for (int i = 0; i < UNIT_FIELD_COUNT && used < size; ++i) {
        if (record.differs[i]) {
            const int n = std::snprintf(detail + used, size - used, "%s%s", used ? ", " : "", unit_field_label(i));
            used += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    }
}

// The idnum read before programming wins over the one read after; with neither, the unit goes
// unnamed as "".
const char *unit_name(const unit_record &record)
{
    if (record.has_before)
        return record.before.idnum;
    return record.has_after ? record.after.idnum : "";
}

} // namespace

void tally_start(station_tally &tally, const unit_origin &origin, const char *log_head, std::uint64_t log_seq,
                 const unit_index *units)
{
    // Value-initialising zeroes every count, the ring and its indices before the fields below are
    // set.
    tally = station_tally{};
    tally.origin = &origin;
    tally.units = units;
    // One time() call feeds both the text and the seconds, so the two always agree.
    const std::time_t now = std::time(nullptr);
    format_utc_time(tally.started, sizeof tally.started, now);
    tally.started_at = static_cast<std::int64_t>(now);
    std::snprintf(tally.head, sizeof tally.head, "%s", log_head);
    tally.log_seq = log_seq;
}

void tally_unit(station_tally &tally, int box, const unit_record &record)
{
    box_tally &counts = tally.boxes[box];
    // record.result indexes units directly, so it must be below UNIT_RESULTS.
    ++counts.units[record.result];
    ++counts.durations[duration_bucket(record.secs)];
    counts.duration_sum += record.secs;
    counts.has_last = true;
    std::snprintf(counts.last_unit, sizeof counts.last_unit, "%s", unit_name(record));
    counts.last_result = record.result;
    if (record.result == UNIT_FAIL) {
        for (int i = 0; i < UNIT_FIELD_COUNT; ++i)
            tally.field_failures[i] += record.differs[i] ? 1 : 0;
    }
}

void tally_logged(station_tally &tally, const unit_record &record, std::uint64_t seq, const char *log_head,
                  std::int64_t when)
{
    ++tally.log_records;
    tally.last_record_time = when;
    tally.log_seq = seq;
    std::snprintf(tally.head, sizeof tally.head, "%s", log_head);
    // The slot at recent_next is overwritten: after ten records the eleventh lands in slot 0, and
    // recent_count stays at 10.
    recent_record &recent = tally.recent[tally.recent_next];
    std::snprintf(recent.time, sizeof recent.time, "%s", record.time);
    std::snprintf(recent.box, sizeof recent.box, "%s", record.box[0] ? record.box : record.device);
    std::snprintf(recent.idnum, sizeof recent.idnum, "%s", unit_name(record));
    recent.seq = seq;
    recent.result = record.result;
    describe(record, recent.detail, sizeof recent.detail);
    tally.recent_next = (tally.recent_next + 1) % STATUS_RECENT_MAX;
    if (tally.recent_count < STATUS_RECENT_MAX)
        ++tally.recent_count;
}
