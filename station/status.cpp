/*
 * Builds the station_status that the status server renders. status_snapshot first copies the
 * screen's rows, its tally, the run's origin, the order's record counts and the publisher pointer
 * into a locked_copy while console_lock is held. It then fills the snapshot from that copy and the
 * monotonic clock outside the lock. The publisher's own state is read only after the unlock,
 * through publisher_read. render takes a fresh snapshot for each request and turns it into the
 * page, the JSON or the metrics; station_status_site hands render out with the screen as its
 * context.
 */
#include "station/status.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "broker/publisher.h"
#include "session/console.h"
#include "station/status_render.h"

#ifndef TORVA_VERSION
// The text used when the build sets no TORVA_VERSION; it reaches the page's foot and the version
// label of torva_build_info.
#define TORVA_VERSION "(version not set at build time)"
#endif

namespace {

// What is read under the lock: the rows, the tally and the run's origin as
// they are.
struct locked_copy {
    int box_count;
    screen_row rows[STATION_BOXES_MAX];
    station_tally tally;
    bool has_origin;
    unit_origin origin;
    record_counts order_totals;
    publisher *publishing;
};

// Only plain copies and the one order_counts lookup happen under the lock. The clock reading, the
// totals, the string copies and the ring's reordering all wait until after console_unlock. The
// origin is copied by value rather than kept as a pointer, so nothing read after the unlock goes
// back through the screen.
void copy_under_lock(station_screen &screen, locked_copy &copy)
{
    console_lock();
    copy.box_count = screen.box_count;
    for (int i = 0; i < screen.box_count; ++i)
        copy.rows[i] = screen.rows[i];
    copy.tally = screen.tally;
    copy.has_origin = screen.tally.origin != nullptr;
    if (copy.has_origin)
        copy.origin = *screen.tally.origin;
    const station_tally &tally = screen.tally;
    // The order's counts need both a unit store and an origin to name the order; when either is
    // missing, every result reads zero.
    copy.order_totals = tally.units && tally.origin ? tally.units->order_counts(tally.origin->order) : record_counts{};
    copy.publishing = screen.publishing;
    console_unlock();
}

void fill_origin(station_status &status, const unit_origin &origin)
{
    std::snprintf(status.station, sizeof status.station, "%s", origin.station);
    std::snprintf(status.order, sizeof status.order, "%s", origin.order);
    std::snprintf(status.lot, sizeof status.lot, "%s", origin.lot);
    std::snprintf(status.operator_name, sizeof status.operator_name, "%s", origin.operator_id);
    std::snprintf(status.recipe, sizeof status.recipe, "%s", origin.recipe);
}

// secs is the time spent in the current step: both now and row.since are monotonic seconds, so a
// since of 100.0 and a now of 103.5 give 3.5. A null box or device name becomes "".
void fill_box(box_status &box, const screen_row &row, const box_tally &tally, double now)
{
    std::snprintf(box.box, sizeof box.box, "%s", row.box ? row.box : "");
    std::snprintf(box.device, sizeof box.device, "%s", row.device ? row.device : "");
    box.step = row.activity;
    screen_step_text(row, box.step_text, sizeof box.step_text);
    box.remove = row.remove;
    std::snprintf(box.unit, sizeof box.unit, "%s", row.idnum);
    box.secs = now - row.since;
    box.up = row.up;
    box.tally = tally;
}

// The backlog is clamped at zero rather than left to wrap: a log_seq of 120 with 115 confirmed
// gives 5, and a confirmed seq at or past the log's gives 0.
void fill_publish(publish_status &publish, publisher *publishing, std::uint64_t log_seq)
{
    publish.publishing = publishing != nullptr;
    if (!publishing)
        return;
    publisher_snapshot known;
    publisher_read(publishing, known);
    publish.broker_up = known.connected;
    publish.confirmed_seq = known.confirmed_seq;
    std::snprintf(publish.confirmed_head, sizeof publish.confirmed_head, "%s", known.confirmed_head);
    publish.backlog = log_seq > known.confirmed_seq ? log_seq - known.confirmed_seq : 0;
    publish.central_mismatch = known.central_mismatch;
}

// The snapshot goes on the heap for its size. Any resource that is neither the page nor the JSON
// gets the metrics.
std::string render(void *screen, status_resource resource)
{
    std::unique_ptr<station_status> status(new station_status);
    status_snapshot(*static_cast<station_screen *>(screen), *status);
    if (resource == STATUS_PAGE)
        return status_page(*status, TORVA_VERSION);
    if (resource == STATUS_JSON)
        return status_json(*status);
    return status_metrics(*status, TORVA_VERSION);
}

} // namespace

void status_snapshot(station_screen &screen, station_status &status)
{
    locked_copy copy;
    copy_under_lock(screen, copy);
    const double now = console_monotonic_seconds();
    // The reset zeroes totals before the loop below adds into them with +=. It also leaves every
    // origin string "" when the run has no origin.
    status = station_status{};
    if (copy.has_origin)
        fill_origin(status, copy.origin);
    std::snprintf(status.head, sizeof status.head, "%s", copy.tally.head);
    std::snprintf(status.started, sizeof status.started, "%s", copy.tally.started);
    status.started_at = copy.tally.started_at;
    status.box_count = copy.box_count;
    for (int i = 0; i < copy.box_count; ++i) {
        fill_box(status.boxes[i], copy.rows[i], copy.tally.boxes[i], now);
        for (int r = 0; r < UNIT_RESULTS; ++r)
            status.totals[r] += copy.tally.boxes[i].units[r];
    }
    for (int r = 0; r < UNIT_RESULTS; ++r)
        status.order_totals[r] = copy.order_totals[static_cast<std::size_t>(r)];
    std::memcpy(status.field_failures, copy.tally.field_failures, sizeof status.field_failures);
    status.recent_count = copy.tally.recent_count;
    for (int i = 0; i < copy.tally.recent_count; ++i) {
        // recent is a ring whose recent_next is the slot for the next record, so the newest sits
        // just before it and i walks backwards. Adding STATUS_RECENT_MAX keeps the index from
        // going negative: with a ring of 8, recent_next 2 and i 3, (2 - 1 - 3 + 8) % 8 gives slot
        // 6.
        const int at = (copy.tally.recent_next - 1 - i + STATUS_RECENT_MAX) % STATUS_RECENT_MAX;
        status.recent[i] = copy.tally.recent[at];
    }
    status.log_records = copy.tally.log_records;
    status.last_record_time = copy.tally.last_record_time;
    status.log_seq = copy.tally.log_seq;
    // The backlog is taken against the log_seq copied under the lock, the same one the snapshot
    // shows.
    fill_publish(status.publish, copy.publishing, status.log_seq);
}

status_site station_status_site(station_screen &screen)
{
    return status_site{"the station", render, &screen};
}
