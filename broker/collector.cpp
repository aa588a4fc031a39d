#include "broker/collector.h"

#include <mosquitto.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "audit/audit_log.h"
#include "audit/disk.h"
#include "audit/json_text.h"
#include "audit/line_priority.h"
#include "broker/collect_seen.h"
#include "broker/mqtt_link.h"

namespace {

enum { COLLECT_SERVE_STEP_MS = 100, PAUSE_STEP_MS = 100 };

struct collector {
    const collect_request &request;
    std::string filter;
    audit_log log;
    seen_records seen;
    // Records the log held at the start.
    unsigned long known = 0;
    unsigned long appended = 0;
    unsigned long duplicates = 0;
    unsigned long skipped = 0;
    collect_figures::broker_state broker = collect_figures::BROKER_FIRST_TRY;
    bool log_failed = false;
};

// A turn of one of the collector's loops: its figures to whoever watches, and
// whether it is to end.
bool turn(collector &c)
{
    if (c.request.watch)
        c.request.watch(collect_figures{c.known, c.appended, c.duplicates, c.skipped, c.broker},
                        c.request.watch_context);
    return c.request.stop_asked();
}

void say_skipped(const char *topic, const char *why)
{
    std::fputs(LINE_WARNING "torvactl: skipped a message on ", stderr);
    print_escaped(stderr, topic);
    std::fprintf(stderr, ": not a record (%s)\n", why);
}

bool append_line(collector &c, const char *payload, std::size_t length)
{
    std::FILE *file = c.log.file;
    if (std::fwrite(payload, 1, length, file) == length && std::fputc('\n', file) != EOF && console_sync_file(file))
        return true;
    std::fprintf(stderr, "torvactl: cannot write the audit log %s (%s): the collector stops\n", c.request.log_path,
                 std::strerror(errno));
    c.log_failed = true;
    return false;
}

// One delivery: appended and synced unless it is a copy or no record.
bool take_message(collector &c, const char *topic, const void *payload, int length)
{
    bool matches = false;
    mosquitto_topic_matches_sub(c.filter.c_str(), topic, &matches);
    const char *text = static_cast<const char *>(payload);
    const std::size_t size = length > 0 ? static_cast<std::size_t>(length) : 0;
    std::string station;
    std::uint64_t seq = 0;
    const char *why = matches ? collectable_record(text ? text : "", size, station, seq) : "not under the prefix";
    if (why) {
        c.skipped++;
        say_skipped(topic, why);
        return true;
    }
    if (c.seen.contains(station, seq)) {
        c.duplicates++;
        return true;
    }
    if (!append_line(c, text, size))
        return false;
    c.seen.add(station, seq);
    c.appended++;
    return true;
}

bool open_log(collector &c)
{
    // Opened locked, as a station's: one collector writes a log.
    if (!audit_log_open(c.log, c.request.log_path))
        return false;
    std::FILE *reading = std::fopen(c.request.log_path, "rb");
    if (!reading) {
        std::fprintf(stderr, "torvactl: cannot read the audit log %s (%s)\n", c.request.log_path, std::strerror(errno));
        return false;
    }
    c.known = load_seen(reading, c.seen);
    std::fclose(reading);
    std::fprintf(stderr, LINE_NOTE "torvactl: collecting %s into %s (%lu records there already)\n",
                 c.filter.c_str(), c.request.log_path, c.known);
    return true;
}

void pause(collector &c, double seconds)
{
    for (double waited = 0; waited < seconds && !turn(c); waited += PAUSE_STEP_MS / 1000.0)
        std::this_thread::sleep_for(std::chrono::milliseconds(PAUSE_STEP_MS));
}

// Serves one connection until it is lost, the log fails or the collector
// is asked to stop.
void serve(collector &c, mqtt_link &link)
{
    if (!link.session_present() && c.known + c.appended > 0)
        std::fprintf(stderr,
                     LINE_WARNING "torvactl: the broker %s kept no session for this collector; records sent while "
                                  "it was away may be missing\n",
                     link.where().c_str());
    if (!link.subscribe(c.filter))
        return;
    while (!turn(c) && link.serve(COLLECT_SERVE_STEP_MS)) {
    }
    // What was appended is acknowledged before the broker hears goodbye.
    if (link.connected() && !c.log_failed)
        link.disconnect();
}

} // namespace

collect_end run_collect(const collect_request &request)
{
    collector c{request, std::string(request.broker.address.prefix) + "/+/records", audit_log{}, {}};
    if (!open_log(c)) {
        audit_log_close(c.log);
        return COLLECT_LOG_FAILED;
    }
    mqtt_link link(request.broker, request.client_id, false);
    link.on_message([&c](const char *topic, const void *payload, int length) {
        return take_message(c, topic, payload, length);
    });
    retry_delay delay;
    bool said_down = false;
    const auto stopping = [&c] { return turn(c); };
    while (!request.stop_asked() && !c.log_failed) {
        if (link.connect(stopping)) {
            c.broker = collect_figures::BROKER_CONNECTED;
            delay.reset();
            if (said_down)
                std::fprintf(stderr, LINE_NOTE "torvactl: the broker %s is back\n", link.where().c_str());
            said_down = false;
            serve(c, link);
            if (request.stop_asked() || c.log_failed)
                break;
        }
        if (request.stop_asked())
            break;
        if (!said_down)
            std::fprintf(stderr, LINE_WARNING "torvactl: cannot reach the broker %s (%s); trying again\n",
                         link.where().c_str(), link.why().c_str());
        said_down = true;
        c.broker = collect_figures::BROKER_AWAY;
        pause(c, delay.next());
    }
    link.drop();
    const bool closed = audit_log_close(c.log);
    std::printf("collect: %lu records appended, %lu copies dropped, %lu messages skipped\n", c.appended,
                c.duplicates, c.skipped);
    return c.log_failed || !closed ? COLLECT_LOG_FAILED : COLLECT_STOPPED;
}
