/*
 * Keeps the service manager told about the station: service_start stamps every box as alive, each
 * box thread stamps itself through service_box_alive, and the main loop calls service_turn. That
 * call reads the screen's rows under the shared lock, builds a one-line status, reports ready once
 * every box is served, reports stopping on interrupt, and reports alive only while no unfinished
 * box has gone silent past box_life_bound_seconds. With TORVA_TEST_HOOKS, a thread can be held at
 * its stamp while a file exists.
 */
#include "station/station_service.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "broker/publisher.h"
#include "core/commands.h"
#include "core/operator_actions.h"
#include "core/poll_tick.h"
#include "core/startup.h"
#include "session/console.h"
#include "station/station_box.h"

#ifdef TORVA_TEST_HOOKS
#include "audit/disk.h"
#endif

namespace {

// sizeof of the joined literal counts the prefix plus four digits plus the NUL, hence the -1. Each
// character is 10 bits at 8N1, so an 11-character prefix gives 15 * 10 * 1000 / 300 = 500 ms.
enum {
    // A setting's command, the longest the station sends, at 300 baud 8N1.
    LONGEST_COMMAND_MS = (sizeof CMD_SPEED_NC_PREFIX "0000" - 1) * 10 * 1000 / 300,
    // A tick waits out the rest of its 100 ms, then reads for up to 100 ms.
    TICK_MS = 2 * POLL_PERIOD_MS,
};

// The longest single wait any box step can make between two stamps.
const int LONGEST_STEP_MS =
    std::max({int(PAUSE_BEFORE_SEND_STOP), int(PAUSE_AFTER_SEND_STOP), int(PAUSE_AFTER_SETTING),
              int(PAUSE_AFTER_READ_STOP), int(RTS_LOW_BEFORE_WAKE_MS), int(BOX_RETRY_MS), int(TICK_MS),
              int(LONGEST_COMMAND_MS)});

} // namespace

#ifdef TORVA_TEST_HOOKS
void service_test_hold(const char *what, int box)
{
    const char *folder = std::getenv("TORVA_TEST_HOLD");
    if (!folder)
        return;
    char path[512];
    // A negative box holds the main thread on the file named what, and box 2 holds on what-2.
    if (box < 0)
        std::snprintf(path, sizeof path, "%s/%s", folder, what);
    else
        std::snprintf(path, sizeof path, "%s/%s-%d", folder, what, box);
    // Polls every 50 ms until the file is removed, so a test can freeze one thread and let its
    // stamp go stale.
    while (console_path_kind_of(path) != PATH_MISSING)
        console_sleep_ms(50);
}
#else
void service_test_hold(const char *, int) {}
#endif

namespace {

// The boxes as the screen has them now; served once each has its port open
// or is waiting for its box.
struct boxes_seen {
    bool all_served = true;
    int up = 0;
    int passed = 0, failed = 0, errors = 0;
    bool done[STATION_BOXES_MAX] = {};
};

boxes_seen look_at_boxes(station_screen &screen)
{
    boxes_seen seen;
    console_lock();
    for (int i = 0; i < screen.box_count; ++i) {
        const screen_row &row = screen.rows[i];
        // all_served starts true and stays true only if every box is up or gone, so zero boxes
        // count as served.
        seen.all_served = seen.all_served && (row.up || row.activity == BOX_GONE);
        seen.up += row.up ? 1 : 0;
        seen.passed += row.passed;
        seen.failed += row.failed;
        seen.errors += row.errors;
        // Finished boxes stop stamping, so boxes_alive skips them.
        seen.done[i] = row.activity == BOX_DONE;
    }
    console_unlock();
    return seen;
}

std::string status_line(const boxes_seen &seen, int box_count, publisher *publishing)
{
    publisher_snapshot broker;
    publisher_read(publishing, broker);
    char line[160];
    std::snprintf(line, sizeof line, "boxes up %d of %d; %d passed, %d failed, %d errors; %s", seen.up, box_count,
                  seen.passed, seen.failed, seen.errors,
                  !publishing        ? "no broker"
                  : broker.connected ? "broker connected"
                                     : "broker away");
    return line;
}

bool boxes_alive(const station_service &service, const boxes_seen &seen)
{
    // With a 5 s bound at time 100, any unfinished box last stamped before 95 fails the check.
    const double since = console_monotonic_seconds() - box_life_bound_seconds();
    for (int i = 0; i < service.box_count; ++i) {
        if (!seen.done[i] && service.box_alive_at[i].load() < since)
            return false;
    }
    return true;
}

} // namespace

double box_life_bound_seconds(void)
{
    // Ten times the longest step, in seconds: a 500 ms step gives a 5 s bound.
    return 10 * LONGEST_STEP_MS / 1000.0;
}

void service_start(station_service &service, int box_count)
{
    service_report_start(service.report);
    service.box_count = box_count;
    const double now = console_monotonic_seconds();
    // Every box starts with a fresh stamp, so it gets the full bound before its first step.
    for (int i = 0; i < box_count; ++i)
        service.box_alive_at[i].store(now);
}

void service_box_alive(station_service &service, int box)
{
    service_test_hold("box", box);
    // The hold comes before the stamp, so a held box stops refreshing it.
    service.box_alive_at[box].store(console_monotonic_seconds());
}

void service_turn(station_service &service, station_screen &screen, publisher *publishing)
{
    service_test_hold("main", -1);
    // Without a listening report, the rows are not even read.
    if (!service.report.listening)
        return;
    const boxes_seen seen = look_at_boxes(screen);
    const std::string status = status_line(seen, service.box_count, publishing);
    if (seen.all_served)
        service_report_ready(service.report, status);
    service_report_status(service.report, status);
    if (console_interrupted())
        service_report_stopping(service.report);
    // While any box is stuck, alive is withheld but status still goes out.
    if (boxes_alive(service, seen))
        service_report_alive(service.report);
}
