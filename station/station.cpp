#include "station/station.h"

#include <atomic>

#include "audit/audit_log.h"
#include "broker/publisher.h"
#include "session/console.h"
#include "station/station_box.h"
#include "station/station_screen.h"
#include "station/station_status.h"

namespace {

enum { TABLE_REDRAW_MS = 250 };

void run_box(void *box)
{
    serve_box(*static_cast<station_box *>(box));
}

// One thread per box; the main thread keeps the table's seconds current
// until every box has ended.
void serve_boxes(station_box *boxes, int count, station_screen &screen)
{
    if (count == 1) {
        serve_box(boxes[0]);
        return;
    }
    console_thread *threads[STATION_BOXES_MAX] = {};
    for (int i = 0; i < count; ++i) {
        threads[i] = console_start_thread(run_box, &boxes[i]);
        if (!threads[i])
            run_box(&boxes[i]);
    }
    for (;;) {
        bool all_done = true;
        console_lock();
        for (int i = 0; i < count; ++i)
            all_done = all_done && screen.rows[i].activity == BOX_DONE;
        console_unlock();
        if (all_done)
            break;
        console_sleep_ms(TABLE_REDRAW_MS);
        screen_redraw(screen);
    }
    for (int i = 0; i < count; ++i) {
        if (threads[i])
            console_join_thread(threads[i]);
    }
}

// A failure of the log or of stdout outranks an interrupted unit, which
// outranks the verdicts.
int shift_exit(const station_box *boxes, int count, bool screen_written)
{
    int exit_code = EXIT_DONE;
    bool any_fail_or_error = false;
    for (int i = 0; i < count; ++i) {
        if (boxes[i].exit_code == EXIT_FAILED || !screen_written)
            return EXIT_FAILED;
        if (boxes[i].exit_code == EXIT_INTERRUPTED)
            exit_code = EXIT_INTERRUPTED;
        any_fail_or_error = any_fail_or_error || boxes[i].had_fail_or_error;
    }
    if (exit_code == EXIT_DONE && any_fail_or_error)
        exit_code = EXIT_MISMATCH;
    return exit_code;
}

void say_for_publisher(void *screen, const char *text)
{
    screen_note(*static_cast<station_screen *>(screen), text);
}

// The station's name is its host's; the publisher reads the log and the
// screen on its own thread.
publisher *start_publishing(const station_request &request, station_screen &screen)
{
    if (!request.publish)
        return nullptr;
    static char station_name[256];
    if (!console_host_name(station_name, sizeof station_name))
        std::snprintf(station_name, sizeof station_name, "%s", "station");
    publisher_config config{};
    config.broker = *request.publish;
    config.station = station_name;
    config.log_path = request.log_path;
    config.read_status = read_box_statuses;
    config.status_context = &screen;
    config.say = say_for_publisher;
    config.say_context = &screen;
    return publisher_start(config);
}

} // namespace

int run_station(const station_request &request, const session_options &options)
{
    static audit_log log;
    if (!audit_log_open(log, request.log_path))
        return EXIT_FAILED;
    static station_screen screen;
    screen_start(screen, request);
    static std::atomic<bool> stop_waiting;
    stop_waiting.store(false);
    static station_box boxes[STATION_BOXES_MAX];
    const int count = screen.box_count;
    for (int i = 0; i < count; ++i) {
        boxes[i] = station_box{};
        boxes[i].index = i;
        boxes[i].request = &request;
        boxes[i].options = options;
        // Progress lines are for one box; several have their table.
        boxes[i].options.progress = options.progress && count == 1;
        boxes[i].options.trace_names_device = count > 1;
        std::snprintf(boxes[i].device, sizeof boxes[i].device, "%s", screen.rows[i].device);
        boxes[i].log = &log;
        boxes[i].screen = &screen;
        boxes[i].stop_waiting = &stop_waiting;
        boxes[i].wait_for_first_open = count > 1;
        boxes[i].exit_code = EXIT_DONE;
    }
    publisher *publishing = start_publishing(request, screen);
    serve_boxes(boxes, count, screen);
    // What is left in the log goes out before the summary, while the broker lets it.
    publisher_stop(publishing);
    // A single box that could not be opened ends as it always has: no summary.
    if (count == 1 && !boxes[0].opened) {
        audit_log_close(log);
        return boxes[0].exit_code;
    }
    if (console_interrupted() && shift_exit(boxes, count, true) != EXIT_INTERRUPTED)
        screen_note(screen, "interrupted");
    const bool written = screen_finish(screen);
    int result = shift_exit(boxes, count, written);
    if (!audit_log_close(log) && result != EXIT_FAILED)
        result = EXIT_FAILED;
    return result;
}
