#include "station/station.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "audit/audit_log.h"
#include "audit/line_priority.h"
#include "broker/publisher.h"
#include "session/console.h"
#include "session/service_manager.h"
#include "station/station_box.h"
#include "station/station_reload.h"
#include "station/station_screen.h"
#include "station/station_service.h"
#include "station/station_status.h"
#include "station/status.h"
#include "status/status_server.h"

namespace {

enum {
    TABLE_REDRAW_MS = 250,
    // How often the main thread writes out what the boxes put on the screen.
    SCREEN_PUMP_MS = 50,
};

void run_box(void *box)
{
    serve_box(*static_cast<station_box *>(box));
}

bool all_boxes_done(const station_screen &screen, int count)
{
    bool all_done = true;
    console_lock();
    for (int i = 0; i < count; ++i)
        all_done = all_done && screen.rows[i].activity == BOX_DONE;
    console_unlock();
    return all_done;
}

// One thread per box; the main thread writes the screen out, never waiting on
// it, keeps the table's seconds current, takes a reload and tells the service
// manager how the station is, until every box has ended. A stdout that fails
// ends every box between units.
void serve_boxes(station_box *boxes, int count, station_screen &screen, std::atomic<bool> &stop_waiting,
                 unit_origin &origin, station_service &service, publisher *publishing)
{
    if (!screen.main_loop_writes) {
        serve_box(boxes[0]);
        return;
    }
    console_thread *threads[STATION_BOXES_MAX] = {};
    for (int i = 0; i < count; ++i) {
        threads[i] = console_start_thread(run_box, &boxes[i]);
        if (!threads[i])
            run_box(&boxes[i]);
    }
    double next_redraw = 0.0;
    while (!all_boxes_done(screen, count)) {
        if (console_monotonic_seconds() >= next_redraw) {
            screen_redraw(screen);
            next_redraw = console_monotonic_seconds() + TABLE_REDRAW_MS / 1000.0;
        }
        screen_pump(screen, SCREEN_PUMP_MS);
        if (console_reload_asked())
            take_reload(*boxes[0].request, screen, origin);
        if (screen_output_failed(screen))
            stop_waiting.store(true);
        service_turn(service, screen, publishing);
    }
    for (int i = 0; i < count; ++i) {
        if (threads[i])
            console_join_thread(threads[i]);
    }
}

// A failure of the log or of stdout outranks an interrupted unit, which
// outranks the verdicts; a screen cut short by the interrupt is an
// interrupted run whatever the verdicts.
int shift_exit(const station_box *boxes, int count, screen_end screen)
{
    int exit_code = screen == SCREEN_CUT_SHORT ? EXIT_INTERRUPTED : EXIT_DONE;
    bool any_fail_or_error = false;
    for (int i = 0; i < count; ++i) {
        if (boxes[i].exit_code == EXIT_FAILED || screen == SCREEN_OUTPUT_FAILED)
            return EXIT_FAILED;
        if (boxes[i].exit_code == EXIT_INTERRUPTED)
            exit_code = EXIT_INTERRUPTED;
        any_fail_or_error = any_fail_or_error || boxes[i].had_fail_or_error;
    }
    if (exit_code == EXIT_DONE && any_fail_or_error)
        exit_code = EXIT_MISMATCH;
    return exit_code;
}

// The address is had before anything else, so a port in use stops the
// station before its log or any box is opened.
bool open_status_server(const station_request &request, status_server *&server)
{
    server = nullptr;
    if (!request.listen)
        return true;
    char why[256];
    server = status_server_open(*request.listen, why, sizeof why);
    if (!server)
        std::fprintf(stderr, "torvactl: cannot serve the status on %s port %d (%s)\n", request.listen->host,
                     request.listen->port, why);
    else if (!status_address_is_loopback(*request.listen))
        std::fprintf(stderr,
                     LINE_WARNING "torvactl: the status on %s port %d is open to anyone who can reach it, without "
                                  "a password: it shows the operator, the order and each unit\n",
                     request.listen->host, request.listen->port);
    return server != nullptr;
}

// The publisher's lines start with their priority.
void say_for_publisher(void *screen, const char *text)
{
    const bool has_priority = text[0] == '<' && text[1] != '\0' && text[2] == '>';
    char priority[4] = LINE_WARNING;
    if (has_priority)
        std::snprintf(priority, sizeof priority, "%.3s", text);
    screen_note(*static_cast<station_screen *>(screen), priority, has_priority ? text + 3 : text);
}

// The topics name the station as its records do; the publisher reads the
// log and the screen on its own thread.
publisher *start_publishing(const station_request &request, station_screen &screen)
{
    if (!request.publish)
        return nullptr;
    publisher_config config{};
    config.broker = *request.publish;
    // Checked before the port was opened: a name fit to stand as a topic level.
    config.station = request.origin.station;
    config.log_path = request.log_path;
    config.read_status = read_box_statuses;
    config.status_context = &screen;
    config.say = say_for_publisher;
    config.say_context = &screen;
    return publisher_start(config);
}

// The log and its index, read once: which units already passed, and the
// order's records before this run.
bool read_log_index(const station_request &request, unit_index &units)
{
    if (units.load(request.log_path))
        return true;
    std::fprintf(stderr, "torvactl: cannot read the audit log %s (%s)\n", request.log_path, std::strerror(errno));
    return false;
}

// A host as a URL has it: an IPv6 address in brackets.
void format_host_port(char *text, std::size_t size, const char *host, int port)
{
    const bool ipv6 = std::strchr(host, ':') != nullptr;
    std::snprintf(text, size, "%s%s%s:%d", ipv6 ? "[" : "", host, ipv6 ? "]" : "", port);
}

// What the station serves and where, said once at the start, so a log read
// later shows what ran.
void say_what_is_served(station_screen &screen, const station_request &request, const unit_index &units)
{
    char line[PORT_PATH_SIZE + 512];
    const record_counts order = units.order_counts(request.origin.order);
    long of_order = 0;
    for (long count : order)
        of_order += count;
    const char *plural = units.records() == 1 ? "" : "s";
    if (request.origin.order[0] != '\0')
        std::snprintf(line, sizeof line, "audit log: %s (%ld record%s, %ld of order %s)", request.log_path,
                      units.records(), plural, of_order, request.origin.order);
    else
        std::snprintf(line, sizeof line, "audit log: %s (%ld record%s, %ld with no order)", request.log_path,
                      units.records(), plural, of_order);
    screen_note(screen, LINE_NOTE, line);
    for (int i = 0; i < request.device_count; ++i) {
        if (request.names[i] && request.names[i][0] != '\0')
            std::snprintf(line, sizeof line, "box %s: %s", request.names[i], request.devices[i]);
        else
            std::snprintf(line, sizeof line, "box: %s", request.devices[i]);
        screen_note(screen, LINE_NOTE, line);
    }
    char where[STATUS_HOST_SIZE + 16];
    if (request.listen) {
        format_host_port(where, sizeof where, request.listen->host, request.listen->port);
        std::snprintf(line, sizeof line, "status: http://%s/ (the page, /status.json and /metrics)", where);
    } else {
        std::snprintf(line, sizeof line, "%s", "status: not served (no --listen)");
    }
    screen_note(screen, LINE_NOTE, line);
    if (request.publish) {
        const broker_address &broker = request.publish->address;
        format_host_port(where, sizeof where, broker.host, broker.port);
        std::snprintf(line, sizeof line, "broker: %s://%s/%s, as station %s", broker.tls ? "mqtts" : "mqtt", where,
                      broker.prefix, request.origin.station);
    } else {
        std::snprintf(line, sizeof line, "%s", "broker: none (no --publish)");
    }
    screen_note(screen, LINE_NOTE, line);
}

} // namespace

int run_station(const station_request &request, const session_options &options)
{
    status_server *server = nullptr;
    if (!open_status_server(request, server))
        return EXIT_FAILED;
    static audit_log log;
    static unit_index units;
    if (!audit_log_open(log, request.log_path) || !read_log_index(request, units)) {
        audit_log_close(log);
        status_server_close(server);
        return EXIT_FAILED;
    }
    static station_screen screen;
    screen_start(screen, request);
    // A service manager hears from the main loop, even of a single box.
    if (service_manager_listens())
        screen.main_loop_writes = true;
    static unit_origin origin;
    origin = request.origin;
    tally_start(screen.tally, origin, log.head, log.seq, &units);
    if (server && !status_server_start(*server, station_status_site(screen))) {
        std::fprintf(stderr, "torvactl: cannot start the status server's thread\n");
        status_server_close(server);
        audit_log_close(log);
        return EXIT_FAILED;
    }
    say_what_is_served(screen, request, units);
    static std::atomic<bool> stop_waiting;
    stop_waiting.store(false);
    static unit_count passes;
    passes = unit_count{request.count, 0, 0};
    static station_box boxes[STATION_BOXES_MAX];
    const int count = screen.box_count;
    static station_service service;
    service_start(service, count);
    for (int i = 0; i < count; ++i) {
        boxes[i] = station_box{};
        boxes[i].index = i;
        boxes[i].request = &request;
        boxes[i].origin = &origin;
        boxes[i].options = options;
        // Progress lines are for one box; several have their table.
        boxes[i].options.progress = options.progress && count == 1;
        boxes[i].options.trace_names_device = count > 1;
        std::snprintf(boxes[i].device, sizeof boxes[i].device, "%s", screen.rows[i].device);
        std::snprintf(boxes[i].name, sizeof boxes[i].name, "%s", request.names[i] ? request.names[i] : "");
        boxes[i].log = &log;
        boxes[i].units = &units;
        boxes[i].screen = &screen;
        boxes[i].stop_waiting = &stop_waiting;
        boxes[i].count = &passes;
        boxes[i].service = &service;
        boxes[i].wait_for_first_open = count > 1;
        boxes[i].exit_code = EXIT_DONE;
    }
    publisher *publishing = start_publishing(request, screen);
    console_lock();
    screen.publishing = publishing;
    console_unlock();
    serve_boxes(boxes, count, screen, stop_waiting, origin, service, publishing);
    status_server_close(server);
    console_lock();
    screen.publishing = nullptr;
    console_unlock();
    // What is left in the log goes out before the summary, while the broker lets it.
    publisher_stop(publishing);
    // A single box that could not be opened ends as it always has: no summary.
    if (count == 1 && !boxes[0].opened) {
        screen_finish(screen, false, "");
        audit_log_close(log);
        return boxes[0].exit_code;
    }
    if (console_interrupted() && shift_exit(boxes, count, SCREEN_ALL_SHOWN) != EXIT_INTERRUPTED)
        screen_note(screen, LINE_NOTE, "interrupted");
    else if (count_met(passes))
        screen_note(screen, LINE_NOTE, "the count is met: every unit asked for passed");
    int result = shift_exit(boxes, count, screen_finish(screen, true, log.head));
    if (!audit_log_close(log) && result != EXIT_FAILED)
        result = EXIT_FAILED;
    return result;
}
