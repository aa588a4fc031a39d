/*
 * Runs the station's publishing on one thread: it connects, serves the connection, judges how it
 * ended, pauses, and does this again until stopped. Each step of serving sends spool records while
 * fewer than RECORDS_IN_FLIGHT_MAX mids wait for an ack, sends changed box statuses every
 * STATUS_EVERY_MS, and lets the link serve. It then settles and saves the confirmation and
 * refreshes the snapshot. note_ack and take_collected are the link's callbacks and feed flight and
 * the confirmation. Other threads reach the publisher only through publisher_read, under
 * snapshot_mutex, and publisher_stop, under mutex with the stopping flag and the wake condition.
 */
#include "broker/publisher.h"

#include <algorithm>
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

#include "audit/line_priority.h"
#include "broker/mqtt_link.h"
#include "broker/publish_confirm.h"

namespace {

enum {
    // Records sent and not yet acknowledged by the broker, at most.
    RECORDS_IN_FLIGHT_MAX = 64,
    // Each serve call blocks at most this long, so sending, status and stop checks come round
    // about every 10 ms.
    PUBLISH_SERVE_STEP_MS = 10,
    STATUS_EVERY_MS = 250,
    // How long a stopping publisher may go on sending before it says goodbye with records still
    // unsent.
    DRAIN_SECONDS = 3,
    // How long say_goodbye waits for the broker's ack of online "0".
    GOODBYE_MS = 1000,
    // A connection that lasted this long starts the retries again from
    // 1 s when it is lost; a shorter one goes on doubling them, so two
    // stations pushing each other off the broker never do it every second.
    PUBLISH_STABLE_SECONDS = 60,
    // Connections in a row the broker closed soon after they were made,
    // each made again at once: another station may hold the name.
    SHORT_CLOSES_OF_A_CLASH = 2,
};

} // namespace

struct publisher {
    publisher_config config;
    std::string base_topic, records_topic, online_topic, status_prefix;
    std::unique_ptr<mqtt_link> link;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> stopping{false};
    // Written under mutex just before stopping is stored with release. The thread reads it only
    // after an acquire load of stopping has seen true.
    double drain_until = 0;
    // Guards snapshot only, so a reader never waits on the thread's broker work.
    std::mutex snapshot_mutex;
    publisher_snapshot snapshot{};

    // The thread's own from here on.
    spool_confirmation confirmation;
    // The mids of the records the broker has not acknowledged yet.
    std::deque<int> flight;
    // True when the spool had no record left to send. With flight empty, it lets a stopping
    // publisher leave before the drain time ends.
    bool caught_up = false;
    bool said_down = false;
    bool said_clash = false;
    bool said_refused = false;
    // The broker refused a message on this connection: its end is no sign
    // of another station.
    bool refused_here = false;
    bool name_clash = false;
    // The mid of the online "0" publish; -1 before any goodbye.
    int goodbye_mid = -1;
    bool goodbye_acked = false;
    // The last state sent per box on this connection. It is cleared at each connect, so the
    // statuses are sent again.
    std::map<std::string, std::string> status_sent;
};

namespace {

void say(publisher &p, const char *format, const char *a, const char *b = "")
{
    char text[1024];
    // The two strings fill the format's %s; the text is cut at 1023 characters.
    std::snprintf(text, sizeof text, format, a, b);
    p.config.say(p.config.say_context, text);
}

void say_for_confirmation(void *context, const char *text)
{
    // The confirmation holds the publisher as its context and speaks through the station's say.
    publisher &p = *static_cast<publisher *>(context);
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
    // The predicate makes a stop's notify end the wait at once, while a spurious wake does not end
    // it early.
    p.wake.wait_for(held, std::chrono::duration<double>(seconds), [&p] { return stop_asked(p); });
}

void take_snapshot(publisher &p)
{
    // Filled outside the lock and copied under it, so publisher_read waits only for the copy.
    publisher_snapshot now{};
    now.connected = p.link->connected();
    confirmation_snapshot(p.confirmation, now);
    now.name_clash = p.name_clash;
    std::lock_guard<std::mutex> held(p.snapshot_mutex);
    p.snapshot = now;
}

// A refused record is sent again after the next reconnect, as it never
// reached the collector. (mosquitto 2.0.11 also drops the connection of an
// MQTT 5 client it refused a message.)
void note_ack(publisher &p, int mid, int reason)
{
    // The goodbye's ack comes through here too; this flag ends say_goodbye's wait.
    if (mid == p.goodbye_mid)
        p.goodbye_acked = true;
    // Reason codes from 0x80 up are failures. The warning is said once for the publisher's life,
    // while refused_here resets each connection.
    if (reason >= 0x80) {
        p.refused_here = true;
        if (!p.said_refused)
            say(p,
                LINE_WARNING "the broker refuses what this station writes under %s (%s): may it write there under "
                             "its name?",
                p.base_topic.c_str(), link_reason(reason).c_str());
        p.said_refused = true;
    }
    // The acked mid leaves flight wherever it stands. Status and online mids are never in flight,
    // so their acks change nothing there.
    const auto acked = std::find(p.flight.begin(), p.flight.end(), mid);
    if (acked != p.flight.end())
        p.flight.erase(acked);
}

void send_statuses(publisher &p)
{
    std::vector<box_status_message> boxes;
    p.config.read_status(p.config.status_context, boxes);
    for (const box_status_message &box : boxes) {
        // Compares the state, not the json, so a change in the seconds alone does not publish.
        // sent changes only when publish succeeds, so a failed one is tried again next round.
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

// Sends the records after those sent, up to the window.
void send_records(publisher &p)
{
    spooled_record record;
    // Each ack frees one place, so at most RECORDS_IN_FLIGHT_MAX records wait unacknowledged.
    while (p.flight.size() < RECORDS_IN_FLIGHT_MAX) {
        if (!next_to_send(p.confirmation, record)) {
            // Set only when the spool has nothing left; a failed publish leaves it as it was.
            p.caught_up = true;
            return;
        }
        int mid = 0;
        if (!p.link->publish(p.records_topic, record.line, false, mid)) {
            // Puts the record back so the same record comes next.
            unsend(p.confirmation, record);
            return;
        }
        p.caught_up = false;
        p.flight.push_back(mid);
        note_sent(p.confirmation, record);
    }
}

void say_goodbye(publisher &p)
{
    // Last statuses go out before online "0".
    send_statuses(p);
    p.goodbye_acked = false;
    // Serves the link until the goodbye is acked, GOODBYE_MS pass or the link drops, settling any
    // collected word that comes meanwhile.
    if (p.link->publish(p.online_topic, "0", true, p.goodbye_mid)) {
        const double until = link_seconds_now() + GOODBYE_MS / 1000.0;
        while (!p.goodbye_acked && link_seconds_now() < until && p.link->serve(PUBLISH_SERVE_STEP_MS))
            settle_confirmation(p.confirmation);
    }
    // Saves before disconnecting, so the last word that came is kept in LOG.collected.
    save_confirmation(p.confirmation);
    p.link->disconnect();
}

// Serves one connection until it is lost or the station stops.
void serve_connection(publisher &p)
{
    // Mids of the last connection are dropped. resend_after_confirmed makes the spool send again
    // everything after the last confirmed record.
    p.flight.clear();
    p.status_sent.clear();
    p.caught_up = false;
    p.refused_here = false;
    resend_after_confirmed(p.confirmation);
    int mid = 0;
    p.link->publish(p.online_topic, "1", true, mid);
    p.link->subscribe(p.confirmation.collected_topic);
    double status_due = 0;
    for (;;) {
        const double now = link_seconds_now();
        // A stop leaves once all is sent and acked, or once the drain time has passed.
        if (stop_asked(p) && ((p.caught_up && p.flight.empty()) || now > p.drain_until)) {
            say_goodbye(p);
            return;
        }
        send_records(p);
        if (now >= status_due) {
            send_statuses(p);
            status_due = now + STATUS_EVERY_MS / 1000.0;
        }
        // serve returns false when the link is lost. Settling, saving and the snapshot still run
        // once, so a word that came in this step is kept.
        const bool up = p.link->serve(PUBLISH_SERVE_STEP_MS);
        settle_confirmation(p.confirmation);
        save_confirmation(p.confirmation);
        take_snapshot(p);
        if (!up)
            return;
    }
}

void say_clash(publisher &p, bool certain)
{
    // name_clash stays set for the snapshot; the warning is said only the first time.
    p.name_clash = true;
    if (p.said_clash)
        return;
    p.said_clash = true;
    if (certain)
        say(p,
            LINE_WARNING "another station uses the name %s on the broker %s: it took this station's session over; "
                         "this station tries again from 1 s up to every 30 s (give each station a --station of its "
                         "own)",
            p.config.station, p.link->where().c_str());
    else
        say(p,
            LINE_WARNING "the broker %s closes this station's connection soon after each connect: another station "
                         "may use the name %s there (give each station a --station of its own)",
            p.link->where().c_str(), p.config.station);
}

// After a connection ended: how it ended decides whether the retries start
// again from 1 s, and whether another station seems to hold the name.
void judge_loss(publisher &p, double lasted, retry_delay &delay, int &short_closes)
{
    // Only a connection that lasted PUBLISH_STABLE_SECONDS starts the retries again from the
    // beginning.
    if (lasted >= PUBLISH_STABLE_SECONDS)
        delay.reset();
    if (p.link->ended() == LINK_END_TAKEN_OVER)
        say_clash(p, true);
    // A short close is a broker close under PUBLISH_STABLE_SECONDS that no refusal explains. Any
    // other end sets the count back to 0, so only closes in a row add up: after two, the next
    // connect says a clash may be the cause.
    const bool short_close = p.link->ended() == LINK_END_CLOSED && lasted < PUBLISH_STABLE_SECONDS && !p.refused_here;
    short_closes = short_close ? short_closes + 1 : 0;
}

void run(publisher &p)
{
    // An unreadable log ends the thread here; publisher_stop still joins it.
    if (!open_confirmation(p.confirmation)) {
        say(p, LINE_ERROR "cannot read the audit log %s to publish it (%s); nothing is published",
            p.config.log_path, std::strerror(errno));
        return;
    }
    take_snapshot(p);
    retry_delay delay;
    int short_closes = 0;
    const auto stopping = [&p] { return stop_asked(p); };
    while (!stop_asked(p)) {
        // connect gets the stop test, so a stop can end a connect that is still trying.
        if (p.link->connect(stopping)) {
            if (p.said_down)
                say(p, LINE_NOTE "the broker %s is back; the records are sent from the log",
                    p.link->where().c_str());
            p.said_down = false;
            if (short_closes >= SHORT_CLOSES_OF_A_CLASH)
                say_clash(p, false);
            const double connected = link_seconds_now();
            serve_connection(p);
            if (stop_asked(p))
                break;
            judge_loss(p, link_seconds_now() - connected, delay, short_closes);
        } else {
            // A failed connect breaks the run of short closes.
            short_closes = 0;
            if (stop_asked(p))
                break;
            if (!p.said_down)
                say(p, LINE_WARNING "cannot reach the broker %s (%s); the records wait in the audit log meanwhile",
                    p.link->where().c_str(), p.link->why().c_str());
            p.said_down = true;
        }
        take_snapshot(p);
        // The pause ends early when the station stops.
        pause(p, delay.next());
    }
    // Saves once more after the loop, because a stop seen before serving breaks out before
    // say_goodbye.
    save_confirmation(p.confirmation);
    take_snapshot(p);
}

} // namespace

publisher *publisher_start(const publisher_config &config)
{
    auto p = std::make_unique<publisher>();
    p->config = config;
    // With prefix "plant" and station "bay4", the records go to plant/bay4/records and the
    // statuses under plant/bay4/boxes/.
    const std::string base = std::string(config.broker.address.prefix) + "/" + config.station + "/";
    p->base_topic = base;
    p->records_topic = base + "records";
    p->online_topic = base + "online";
    p->status_prefix = base + "boxes/";
    start_confirmation(p->confirmation, config.log_path, base + "collected", config.station, say_for_confirmation,
                       p.get());
    // The client id is fixed by the station's name, so two stations with one name take each
    // other's session. judge_loss and say_clash watch for that.
    p->link = std::make_unique<mqtt_link>(config.broker, std::string("torvactl-station-") + config.station, false);
    // The callbacks hold a raw pointer. The link is a member of the publisher and dies with it, so
    // the pointer outlives its use.
    p->link->on_ack([raw = p.get()](int mid, int reason) { note_ack(*raw, mid, reason); });
    p->link->on_message([raw = p.get()](const char *topic, const void *payload, int length, bool) {
        take_collected(raw->confirmation, topic, payload, length);
    });
    // The will is set before any connect, so the broker sets online to "0" when the connection is
    // lost without a goodbye.
    p->link->set_will(p->online_topic, "0");
    try {
        // If the thread cannot start, the unique_ptr frees the publisher on return.
        p->thread = std::thread(run, std::ref(*p));
    } catch (const std::system_error &error) {
        say(*p, "cannot start publishing (%s); nothing is published", error.what());
        return nullptr;
    }
    return p.release();
}

void publisher_read(publisher *running, publisher_snapshot &snapshot)
{
    // Zeroed first, so a null publisher gives an empty snapshot.
    snapshot = publisher_snapshot{};
    if (!running)
        return;
    std::lock_guard<std::mutex> held(running->snapshot_mutex);
    snapshot = running->snapshot;
}

void publisher_stop(publisher *running)
{
    if (!running)
        return;
    {
        // The drain time is set before stopping under the same mutex pause waits on, so the thread
        // never sees stopping without it.
        std::lock_guard<std::mutex> held(running->mutex);
        running->drain_until = link_seconds_now() + DRAIN_SECONDS;
        running->stopping.store(true, std::memory_order_release);
    }
    running->wake.notify_all();
    running->thread.join();
    // Deleted only after join, as the thread uses the publisher to its end.
    delete running;
}
