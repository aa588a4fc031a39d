#include "broker/publisher.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "broker/mqtt_link.h"
#include "broker/publish_spool.h"

namespace {

enum {
    // Records sent and not yet acknowledged, at most.
    RECORDS_IN_FLIGHT_MAX = 64,
    PUBLISH_SERVE_STEP_MS = 10,
    STATUS_EVERY_MS = 250,
    DRAIN_SECONDS = 3,
    GOODBYE_MS = 1000,
};

// A broker that saves its store every second or two loses what it
// acknowledged since when it is killed: the records acknowledged this
// shortly before a connection was lost are sent again after it (a
// collector drops the copies by station and seq).
const double REPLAY_SECONDS = 5.0;

struct in_flight {
    int mid;
    std::uint64_t seq;
    long long start;
    long long end;
    bool acked;
};

struct recent_ack {
    double time;
    long long start;
};

} // namespace

struct publisher {
    publisher_config config;
    std::string records_topic, online_topic, status_prefix, published_path;
    std::unique_ptr<mqtt_link> link;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> stopping{false};
    double drain_until = 0;

    // The thread's own from here on.
    record_spool spool;
    std::deque<in_flight> flight;
    std::deque<recent_ack> recent;
    std::uint64_t published_seq = 0;
    // Where the record after the last acknowledged one starts.
    long long acked_end = 0;
    bool published_changed = false;
    bool published_failed = false;
    bool caught_up = false;
    bool said_down = false;
    int goodbye_mid = -1;
    bool goodbye_acked = false;
    std::map<std::string, std::string> status_sent;
};

namespace {

void say(publisher &p, const char *format, const char *a, const char *b = "")
{
    char text[1024];
    std::snprintf(text, sizeof text, format, a, b);
    p.config.say(p.config.say_context, text);
}

bool stop_asked(const publisher &p)
{
    return p.stopping.load(std::memory_order_acquire);
}

// Waits, unless the station stops first.
void pause(publisher &p, double seconds)
{
    std::unique_lock<std::mutex> held(p.mutex);
    p.wake.wait_for(held, std::chrono::duration<double>(seconds), [&p] { return stop_asked(p); });
}

void forget_old_acks(publisher &p, double now)
{
    while (!p.recent.empty() && p.recent.front().time < now - REPLAY_SECONDS)
        p.recent.pop_front();
}

void note_ack(publisher &p, int mid)
{
    if (mid == p.goodbye_mid)
        p.goodbye_acked = true;
    for (in_flight &record : p.flight) {
        if (record.mid == mid)
            record.acked = true;
    }
    const double now = link_seconds_now();
    while (!p.flight.empty() && p.flight.front().acked) {
        p.published_seq = p.flight.front().seq;
        p.acked_end = p.flight.front().end;
        p.recent.push_back({now, p.flight.front().start});
        p.flight.pop_front();
        p.published_changed = true;
    }
    forget_old_acks(p, now);
}

void save_published(publisher &p)
{
    if (!p.published_changed)
        return;
    p.published_changed = false;
    if (write_published(p.published_path, p.published_seq) || p.published_failed)
        return;
    p.published_failed = true;
    say(p, "cannot write %s (%s); after a restart the records it should have named are sent again",
        p.published_path.c_str(), std::strerror(errno));
}

void send_statuses(publisher &p)
{
    std::vector<box_status_message> boxes;
    p.config.read_status(p.config.status_context, boxes);
    for (const box_status_message &box : boxes) {
        std::string &sent = p.status_sent[box.box];
        if (sent == box.state)
            continue;
        char level[512];
        topic_level_of(box.box.c_str(), level, sizeof level);
        int mid = 0;
        if (p.link->publish(p.status_prefix + level + "/status", box.json, true, mid))
            sent = box.state;
    }
}

// Sends the records after those in flight, up to the window.
void send_records(publisher &p)
{
    spooled_record record;
    while (p.flight.size() < RECORDS_IN_FLIGHT_MAX) {
        if (!p.spool.next(record)) {
            p.caught_up = true;
            return;
        }
        int mid = 0;
        if (!p.link->publish(p.records_topic, record.line, false, mid)) {
            // Sent again from here once the link is back.
            p.spool.rewind(record.start);
            return;
        }
        p.caught_up = false;
        p.flight.push_back({mid, record.seq, record.start, record.end, false});
    }
}

void say_goodbye(publisher &p)
{
    send_statuses(p);
    p.goodbye_acked = false;
    if (p.link->publish(p.online_topic, "0", true, p.goodbye_mid)) {
        const double until = link_seconds_now() + GOODBYE_MS / 1000.0;
        while (!p.goodbye_acked && link_seconds_now() < until && p.link->serve(PUBLISH_SERVE_STEP_MS)) {
        }
    }
    save_published(p);
    p.link->disconnect();
}

// Serves one connection until it is lost or the station stops.
void serve_connection(publisher &p)
{
    p.flight.clear();
    p.recent.clear();
    p.status_sent.clear();
    p.caught_up = false;
    int mid = 0;
    p.link->publish(p.online_topic, "1", true, mid);
    double status_due = 0;
    for (;;) {
        const double now = link_seconds_now();
        if (stop_asked(p) && ((p.caught_up && p.flight.empty()) || now > p.drain_until)) {
            say_goodbye(p);
            return;
        }
        send_records(p);
        if (now >= status_due) {
            send_statuses(p);
            status_due = now + STATUS_EVERY_MS / 1000.0;
        }
        const bool up = p.link->serve(PUBLISH_SERVE_STEP_MS);
        save_published(p);
        if (!up)
            return;
    }
}

// After a lost connection: from the first record acknowledged in the last
// REPLAY_SECONDS, else from the one after the last acknowledged.
void rewind_after_loss(publisher &p)
{
    forget_old_acks(p, link_seconds_now());
    p.spool.rewind(p.recent.empty() ? p.acked_end : p.recent.front().start);
    p.flight.clear();
    p.recent.clear();
}

void start_spool(publisher &p)
{
    const char *log = p.config.log_path;
    std::uint64_t published = 0, last_seq = 0;
    if (!read_published(p.published_path, published))
        say(p, "%s holds no seq; the records of %s are published again from the first", p.published_path.c_str(),
            log);
    p.acked_end = p.spool.start_after(published, last_seq);
    p.published_seq = published;
    if (last_seq < published) {
        char numbers[96];
        std::snprintf(numbers, sizeof numbers, "seq %llu, but the log's last record is seq %llu",
                      static_cast<unsigned long long>(published), static_cast<unsigned long long>(last_seq));
        say(p, "%s names %s; records are published as they are added", p.published_path.c_str(), numbers);
    }
}

void run(publisher &p)
{
    if (!p.spool.open(p.config.log_path)) {
        say(p, "cannot read the audit log %s to publish it (%s); nothing is published", p.config.log_path,
            std::strerror(errno));
        return;
    }
    start_spool(p);
    retry_delay delay;
    const auto stopping = [&p] { return stop_asked(p); };
    while (!stop_asked(p)) {
        if (p.link->connect(stopping)) {
            delay.reset();
            if (p.said_down)
                say(p, "the broker %s is back; the records are sent from the log", p.link->where().c_str());
            p.said_down = false;
            serve_connection(p);
            if (stop_asked(p))
                break;
            rewind_after_loss(p);
        }
        if (stop_asked(p))
            break;
        if (!p.said_down)
            say(p, "cannot reach the broker %s (%s); the records wait in the audit log meanwhile",
                p.link->where().c_str(), p.link->why().c_str());
        p.said_down = true;
        pause(p, delay.next());
    }
    save_published(p);
}

} // namespace

publisher *publisher_start(const publisher_config &config)
{
    auto p = std::make_unique<publisher>();
    p->config = config;
    char station[256];
    topic_level_of(config.station, station, sizeof station);
    const std::string base = std::string(config.broker.address.prefix) + "/" + station + "/";
    p->records_topic = base + "records";
    p->online_topic = base + "online";
    p->status_prefix = base + "boxes/";
    p->published_path = published_path_of(config.log_path);
    p->link = std::make_unique<mqtt_link>(config.broker, std::string("torvactl-station-") + station, true);
    p->link->on_ack([raw = p.get()](int mid) { note_ack(*raw, mid); });
    p->link->set_will(p->online_topic, "0");
    try {
        p->thread = std::thread(run, std::ref(*p));
    } catch (const std::system_error &error) {
        say(*p, "cannot start publishing (%s); nothing is published", error.what());
        return nullptr;
    }
    return p.release();
}

void publisher_stop(publisher *running)
{
    if (!running)
        return;
    {
        std::lock_guard<std::mutex> held(running->mutex);
        running->drain_until = link_seconds_now() + DRAIN_SECONDS;
        running->stopping.store(true, std::memory_order_release);
    }
    running->wake.notify_all();
    running->thread.join();
    delete running;
}
