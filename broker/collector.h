// `torvactl collect`: the plant's records from the broker into one audit
// log. It subscribes to PREFIX/+/records at QoS 1 in a session the broker
// keeps while it is away, appends each record once (by station and seq),
// syncs each before the broker hears it was received, and holds its log
// locked against a second writer.
#pragma once

#include <string>

#include "broker/broker.h"

// What the collector has done so far.
struct collect_figures {
    // Records the log held at the start.
    unsigned long known;
    unsigned long appended;
    unsigned long copies;
    // Messages that were no record.
    unsigned long skipped;
    enum broker_state { BROKER_FIRST_TRY, BROKER_CONNECTED, BROKER_AWAY } broker;
};

struct collect_request {
    broker_options broker;
    std::string client_id;
    const char *log_path;
    // True once the collector is to end (Ctrl-C, SIGTERM).
    bool (*stop_asked)();
    // Once the log is locked and read, at each turn of the collector's loops
    // (every 100 ms at least): its figures, for whoever watches it run (the
    // service manager). Null for none.
    void (*watch)(const collect_figures &figures, void *context);
    void *watch_context;
};

enum collect_end {
    // Stopped when asked.
    COLLECT_STOPPED,
    // The log could not be opened, locked or written (said on stderr).
    COLLECT_LOG_FAILED,
};

collect_end run_collect(const collect_request &request);
