#include "broker/collector.h"

#include <mosquitto.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "audit/audit_log.h"
#include "audit/disk.h"
#include "audit/json_text.h"
#include "audit/line_priority.h"
#include "audit/log_record.h"
#include "broker/collect_refused.h"
#include "broker/mqtt_link.h"
#include "broker/plant_watch.h"
#include "broker/publish_spool.h"

namespace {

enum {
    COLLECT_SERVE_STEP_MS = 100,
    PAUSE_STEP_MS = 100,
    LOAD_CHUNK = 256 * 1024,
    // As the station's publisher: a shorter connection goes on doubling the
    // retries.
    COLLECT_STABLE_SECONDS = 60,
};

struct delivery {
    std::string topic;
    std::string payload;
};

struct collector {
    explicit collector(const collect_request &asked)
        : request(asked), filter(std::string(asked.broker.address.prefix) + "/+/records"),
          prefix(std::string(asked.broker.address.prefix) + "/"), log()
    {
    }

    const collect_request &request;
    // "PREFIX/+/records" and "PREFIX/".
    std::string filter;
    std::string prefix;
    audit_log log;
    std::FILE *reader = nullptr;
    std::uint64_t log_size = 0;
    refused_file refused;
    std::unique_ptr<central_chains> chains;
    // What the turn read, to settle before it is acknowledged.
    std::vector<delivery> pending;
    std::set<std::uint32_t> touched;
    mqtt_link *link = nullptr;
    collect_counts counts{};
    bool log_failed = false;
    // --listen's server and its view of the plant (null without).
    plant_watch plant;
};

std::int64_t seconds_now()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

// A turn of one of the collector's loops: its counts to whoever watches, and
// whether it is to end.
bool turn(collector &c)
{
    if (c.plant.view)
        c.plant.view->broker_connected(c.counts.broker == collect_counts::BROKER_CONNECTED);
    if (c.request.watch)
        c.request.watch(c.counts, c.request.watch_context);
    return c.request.stop_asked();
}

// The station a records topic names: the level between the prefix and
// "/records"; "" when the topic is no records topic under the prefix.
std::string station_of_topic(const collector &c, const std::string &topic)
{
    const std::string suffix = "/records";
    if (topic.size() <= c.prefix.size() + suffix.size() || topic.compare(0, c.prefix.size(), c.prefix) != 0 ||
        topic.compare(topic.size() - suffix.size(), suffix.size(), suffix) != 0)
        return "";
    std::string level = topic.substr(c.prefix.size(), topic.size() - c.prefix.size() - suffix.size());
    return level.find('/') == std::string::npos ? level : "";
}

bool failed(collector &c, const char *what, const char *path, int error)
{
    std::fprintf(stderr, LINE_ERROR "torvactl: cannot %s %s (%s): the collector stops; nothing more is acknowledged, so what "
                         "was not kept comes again\n", what, path, std::strerror(error));
    c.log_failed = true;
    return false;
}

bool refuse(collector &c, const delivery &message, const filing &filed)
{
    const std::string line = refused_line(static_cast<long long>(std::time(nullptr)), message.topic.c_str(),
                                          REFUSAL_KEYS[filed.refusal], filed.why, message.payload.data(),
                                          message.payload.size());
    if (!refused_append(c.refused, line))
        return failed(c, "write", c.refused.path.c_str(), c.refused.error);
    c.counts.refused[filed.refusal]++;
    if (c.plant.view)
        c.plant.view->refused(station_of_topic(c, message.topic), filed.refusal);
    std::fputs(LINE_WARNING "torvactl: refused a message on ", stderr);
    print_escaped(stderr, message.topic.c_str());
    std::fputs(": ", stderr);
    print_escaped(stderr, filed.why.c_str());
    std::fprintf(stderr, "; kept in %s\n", c.refused.path.c_str());
    return true;
}

bool append(collector &c, const delivery &message, const filing &filed, const log_record &record)
{
    const std::string line = message.payload + "\n";
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), c.log.file) != line.size())
        return failed(c, "write the audit log", c.request.log_path, errno != 0 ? errno : EIO);
    c.chains->appended(filed, c.log_size);
    c.log_size += line.size();
    c.counts.appended++;
    if (c.plant.view)
        c.plant.view->record(record.station, record, seconds_now());
    return true;
}

bool file_one(collector &c, const delivery &message, bool &log_written)
{
    filing filed;
    log_record record;
    if (!c.chains->judge(message.payload.data(), message.payload.size(), station_of_topic(c, message.topic), filed,
                         c.plant.view ? &record : nullptr))
        return failed(c, "read back the audit log", c.request.log_path, errno != 0 ? errno : EIO);
    if (filed.kind == FILING_REFUSE)
        return refuse(c, message, filed);
    c.touched.insert(filed.station);
    if (filed.kind == FILING_COPY) {
        c.chains->appended(filed, 0);
        c.counts.copies++;
        return true;
    }
    log_written = true;
    return append(c, message, filed, record);
}

void publish_head(collector &c, std::uint32_t station)
{
    const chain_head head = c.chains->current_head(station);
    if (head.seq == 0)
        return;
    collected_mark mark{head.seq, {}};
    std::memcpy(mark.head, head.head, sizeof mark.head);
    int mid = 0;
    c.link->publish(c.prefix + c.chains->station_name(station) + "/collected", collected_json(mark), true, mid);
    if (c.plant.view)
        c.plant.view->confirmed(c.chains->station_name(station), head);
}

// What one turn read: filed or refused, each file synced once, and only then
// may the broker hear it arrived; then each station hears what is held.
bool settle(collector &c)
{
    if (c.log_failed)
        return false;
    bool log_written = false;
    for (const delivery &message : c.pending) {
        if (!file_one(c, message, log_written))
            return false;
    }
    c.pending.clear();
    errno = 0;
    if (log_written && !console_sync_file(c.log.file))
        return failed(c, "sync the audit log", c.request.log_path, errno != 0 ? errno : EIO);
    if (!refused_sync(c.refused))
        return failed(c, "sync", c.refused.path.c_str(), c.refused.error);
    for (std::uint32_t station : c.touched)
        publish_head(c, station);
    c.touched.clear();
    return true;
}

// Every line of the log from its start, each at its offset.
bool load_log(collector &c)
{
    std::vector<char> buffer(LOAD_CHUNK + LOG_LINE_MAX + 2);
    std::size_t held = 0;
    std::uint64_t offset = 0;
    bool skipping = false;
    plant_view *view = c.plant.view.get();
    const std::int64_t now = seconds_now();
    log_record record;
    for (;;) {
        const std::size_t got = std::fread(buffer.data() + held, 1, buffer.size() - held, c.reader);
        if (got == 0)
            break;
        held += got;
        std::size_t start = 0;
        while (const char *feed = static_cast<const char *>(std::memchr(buffer.data() + start, '\n', held - start))) {
            const std::size_t length = static_cast<std::size_t>(feed - buffer.data()) - start + 1;
            if (!skipping && c.chains->load_line(buffer.data() + start, length, offset, view ? &record : nullptr) &&
                view)
                view->record(record.station, record, now);
            skipping = false;
            offset += length;
            start += length;
        }
        std::memmove(buffer.data(), buffer.data() + start, held - start);
        held -= start;
        if (held > LOG_LINE_MAX + 1) {
            // No record is this long.
            offset += held;
            held = 0;
            skipping = true;
        }
    }
    c.log_size = offset + held;
    return !std::ferror(c.reader);
}

// What the log and CENTRAL.refused hold at the start, for the status.
void show_what_is_held(collector &c)
{
    plant_view *view = c.plant.view.get();
    if (!view)
        return;
    for (std::uint32_t station = 0; station < c.chains->station_count(); station++)
        view->confirmed(c.chains->station_name(station), c.chains->current_head(station));
    if (!view->read_refused(c.refused.path))
        std::fprintf(stderr, LINE_WARNING "torvactl: cannot read %s (%s); the status counts only what is refused "
                                          "from now on\n",
                     c.refused.path.c_str(), std::strerror(errno));
}

bool open_log(collector &c)
{
    // Opened locked, as a station's: one collector writes a log.
    if (!audit_log_open(c.log, c.request.log_path))
        return false;
    errno = 0;
    c.reader = std::fopen(c.request.log_path, "rb");
    c.chains = std::make_unique<central_chains>(c.reader);
    if (!c.reader || !load_log(c)) {
        std::fprintf(stderr, LINE_ERROR "torvactl: cannot read the audit log %s (%s)\n", c.request.log_path,
                     std::strerror(errno));
        return false;
    }
    c.counts.known = c.chains->record_count();
    c.refused.path = refused_path_of(c.request.log_path);
    show_what_is_held(c);
    std::fprintf(stderr, LINE_NOTE "torvactl: collecting %s into %s (%llu records there already)\n",
                 c.filter.c_str(), c.request.log_path, static_cast<unsigned long long>(c.counts.known));
    return true;
}

void pause(collector &c, double seconds)
{
    for (double waited = 0; waited < seconds && !turn(c); waited += PAUSE_STEP_MS / 1000.0)
        std::this_thread::sleep_for(std::chrono::milliseconds(PAUSE_STEP_MS));
}

// With --listen, each station's online and boxes' status topics, at QoS 0:
// only the latest matters, so a kept session queues none while the
// collector is away, and the retained ones come at each subscribe. Without,
// none, even where an earlier run's session had them.
bool follow_status(collector &c, mqtt_link &link)
{
    const std::string online = c.prefix + "+/online", boxes = c.prefix + "+/boxes/+/status";
    if (c.plant.view)
        return link.subscribe(online, 0) && link.subscribe(boxes, 0);
    return link.unsubscribe(online) && link.unsubscribe(boxes);
}

// Serves one connection until it is lost, the log fails or the collector
// is asked to stop.
void serve(collector &c, mqtt_link &link)
{
    if (!link.session_present() && c.chains->record_count() > 0)
        std::fprintf(stderr, LINE_WARNING "torvactl: the broker %s kept no session for this collector; records "
                                          "sent while it was away come again only from stations that have no "
                                          "word of them yet\n",
                     link.where().c_str());
    if (!link.subscribe(c.filter) || !follow_status(c, link))
        return;
    // A broker may have lost the retained words since.
    for (std::uint32_t station = 0; station < c.chains->station_count(); station++)
        publish_head(c, station);
    while (!turn(c) && link.serve(COLLECT_SERVE_STEP_MS)) {
    }
    // What was kept is acknowledged before the broker hears goodbye.
    if (link.connected() && !c.log_failed)
        link.disconnect();
}

void print_summary(const collector &c)
{
    unsigned long refused = 0;
    std::string reasons;
    for (int i = 0; i < REFUSED_KIND_COUNT; i++) {
        refused += c.counts.refused[i];
        if (c.counts.refused[i] > 0)
            reasons += std::string(reasons.empty() ? " (" : ", ") + REFUSAL_KEYS[i] + " " +
                       std::to_string(c.counts.refused[i]);
    }
    std::printf("collect: %lu records appended, %lu copies dropped, %lu refused%s%s\n", c.counts.appended,
                c.counts.copies, refused, reasons.c_str(), reasons.empty() ? "" : ")");
}

} // namespace

collect_end run_collect(const collect_request &request)
{
    collector c(request);
    if (!plant_watch_open(c.plant, request))
        return COLLECT_LISTEN_FAILED;
    const auto close_all = [&c] {
        refused_close(c.refused);
        if (c.reader)
            std::fclose(c.reader);
        c.reader = nullptr;
        plant_watch_close(c.plant);
        return audit_log_close(c.log);
    };
    if (!open_log(c)) {
        close_all();
        return COLLECT_LOG_FAILED;
    }
    if (!plant_watch_start(c.plant, request)) {
        close_all();
        return COLLECT_LISTEN_FAILED;
    }
    mqtt_link link(request.broker, request.client_id, true);
    c.link = &link;
    link.on_message([&c](const char *topic, const void *payload, int length, bool) {
        const std::size_t size = length > 0 ? static_cast<std::size_t>(length) : 0;
        if (station_of_topic(c, topic).empty()) {
            // A station's status: shown, never filed.
            if (c.plant.view && std::strncmp(topic, c.prefix.c_str(), c.prefix.size()) == 0)
                c.plant.view->status_message(topic + c.prefix.size(), static_cast<const char *>(payload), size);
            return;
        }
        c.pending.push_back({topic, std::string(static_cast<const char *>(payload), size)});
    });
    link.on_settle([&c] { return settle(c); });
    retry_delay delay;
    bool said_down = false, said_taken = false;
    const auto stopping = [&c] { return turn(c); };
    while (!request.stop_asked() && !c.log_failed) {
        if (link.connect(stopping)) {
            c.counts.broker = collect_counts::BROKER_CONNECTED;
            if (said_down)
                std::fprintf(stderr, LINE_NOTE "torvactl: the broker %s is back\n", link.where().c_str());
            said_down = false;
            const double connected = link_seconds_now();
            serve(c, link);
            if (request.stop_asked() || c.log_failed)
                break;
            if (link_seconds_now() - connected >= COLLECT_STABLE_SECONDS)
                delay.reset();
            if (link.ended() == LINK_END_TAKEN_OVER && !said_taken)
                std::fprintf(stderr,
                             LINE_WARNING "torvactl: another collector uses the client id %s on the broker %s: it "
                                          "took this one's session over (give each collector an --id of its own)\n",
                             request.client_id.c_str(), link.where().c_str());
            said_taken = said_taken || link.ended() == LINK_END_TAKEN_OVER;
        } else if (!request.stop_asked() && !c.log_failed) {
            if (!said_down)
                std::fprintf(stderr, LINE_WARNING "torvactl: cannot reach the broker %s (%s); trying again\n",
                             link.where().c_str(), link.why().c_str());
            said_down = true;
        }
        if (!request.stop_asked() && !c.log_failed) {
            c.counts.broker = collect_counts::BROKER_AWAY;
            pause(c, delay.next());
        }
    }
    link.drop();
    const bool closed = close_all();
    print_summary(c);
    return c.log_failed || !closed ? COLLECT_LOG_FAILED : COLLECT_STOPPED;
}
