// The station's publishing: a thread of its own that reads the records from
// the audit log and sends each, as it stands, to PREFIX/STATION/records at
// QoS 1 in the order of the log; keeps each box's status retained under
// PREFIX/STATION/boxes/BOX/status and PREFIX/STATION/online at "1", with a
// will of "0". LOG.published keeps the last seq the broker acknowledged, so
// after a restart or a reconnect the records go out from the one after it.
// A broker that is down, slow or refusing is said once on stderr and tried
// again from 1 s up to every 30 s; nothing of it reaches the boxes.
#pragma once

#include <string>
#include <vector>

#include "broker/broker.h"

struct box_status_message {
    // The box's name, or its device path when it has none, as the status's
    // topic level makes it safe.
    std::string box;
    std::string json;
    // The same but for what changes by itself (the seconds in the step): a
    // new state is published at once, the seconds alone never.
    std::string state;
};

struct publisher_config {
    broker_options broker;
    // The station's name: its topics' level and its client id.
    const char *station;
    const char *log_path;
    // Every box's status now, called from the publisher's thread: it takes
    // what it needs under the station's lock and formats outside it.
    void (*read_status)(void *context, std::vector<box_status_message> &boxes);
    void *status_context;
    // One line for the operator ("torvactl: " is put before it).
    void (*say)(void *context, const char *text);
    void *say_context;
};

struct publisher;

// Starts the publishing thread; null (said) when it cannot start.
publisher *publisher_start(const publisher_config &config);
// Lets a connected publisher send what is left (for a few seconds at most),
// sets online to "0", disconnects and ends the thread.
void publisher_stop(publisher *running);
