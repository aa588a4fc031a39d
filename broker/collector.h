// `torvactl collect`: the plant's records from the broker into one audit
// log. It subscribes to PREFIX/+/records at QoS 1 in a session the broker
// keeps while it is away, files each record by the rule of collect_chains.h
// and keeps what it refuses in CENTRAL.refused; both are synced before the
// broker hears a message arrived, and a write that fails ends the collector
// with nothing more acknowledged. After each sync it tells each station
// what it holds, retained on PREFIX/STATION/collected. It holds its log
// locked against a second writer. With --listen it also serves the plant's
// status (plant_view.h), and takes each station's online and boxes' status
// topics for it, which are never filed.
#pragma once

#include <string>

#include "broker/broker.h"
#include "broker/collect_chains.h"
#include "status/status_address.h"

// What the collector did since it started, and how its broker is.
struct collect_counts {
    // Records the log held at the start.
    unsigned long known;
    unsigned long appended;
    unsigned long copies;
    unsigned long refused[REFUSED_KIND_COUNT];
    enum broker_state { BROKER_FIRST_TRY, BROKER_CONNECTED, BROKER_AWAY } broker;
};

struct collect_request {
    broker_options broker;
    std::string client_id;
    const char *log_path;
    // True once the collector is to end (Ctrl-C, SIGTERM).
    bool (*stop_asked)();
    // --listen: the plant's status over HTTP from this address; null for
    // none. version is torvactl's, for its page.
    const status_address *listen;
    const char *version;
    // Once the log is locked and read, at each turn of the collector's loops
    // (every 100 ms at least): its counts, for whoever watches it run (the
    // service manager). Called on the collector's thread; null for none.
    void (*watch)(const collect_counts &counts, void *context);
    void *watch_context;
};

enum collect_end {
    // Stopped when asked.
    COLLECT_STOPPED,
    // The log or the refused file could not be opened, locked or written
    // (said on stderr).
    COLLECT_LOG_FAILED,
    // The --listen address could not be had, or its server not started
    // (said on stderr), before the log was opened.
    COLLECT_LISTEN_FAILED,
};

collect_end run_collect(const collect_request &request);
