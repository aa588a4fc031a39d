// The station's publishing: a thread of its own that reads the records from
// the audit log and sends each, as it stands, to PREFIX/STATION/records at
// QoS 1 in the order of the log; keeps each box's status retained under
// PREFIX/STATION/boxes/BOX/status and PREFIX/STATION/online at "1", with a
// will of "0".
//
// The broker's acknowledgement only paces the sending: a record is done when
// the collector says, on PREFIX/STATION/collected, that it holds it, synced.
// That word, when it names this log's own record, is the spool's place and
// is kept in LOG.collected; at a start and after every reconnect the records
// after it go out again, so a broker that forgot what it acknowledged loses
// nothing. One that names a record this log does not have there is said once.
// A broker that is down, slow or refusing is said once on stderr and tried
// again from 1 s up to every 30 s; nothing of it reaches the boxes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audit/sha256.h"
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
    // The station's name, 1 to 64 letters, digits, ".", "_" and "-": its
    // topics' level and its client id, as it is.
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

// What the publisher knows now, for the station's status.
struct publisher_snapshot {
    bool connected;
    // The collector's last word that names this log's own record: its seq
    // (0: none yet) and head.
    std::uint64_t confirmed_seq;
    char confirmed_head[SHA256_HEX_SIZE];
    // The last record the spool has read from the log, and the last sent.
    std::uint64_t read_seq;
    std::uint64_t sent_seq;
    // The collector's last word names a record this log does not have there.
    bool central_mismatch;
    // Another station seems to use this one's name on the broker.
    bool name_clash;
};

struct publisher;

// Starts the publishing thread; null (said) when it cannot start.
publisher *publisher_start(const publisher_config &config);
// A copy of what it knows now; any thread.
void publisher_read(publisher *running, publisher_snapshot &snapshot);
// Lets a connected publisher send what is left (for a few seconds at most),
// sets online to "0", disconnects and ends the thread.
void publisher_stop(publisher *running);
