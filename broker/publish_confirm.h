// The publisher's spool and the collector's word on it: where the sending
// stands in the log, and what PREFIX/STATION/collected says the central log
// holds. Only a word that names this log's own record (its line at that seq
// has that head) moves the spool; it is kept in LOG.collected. The
// publisher's thread alone uses it.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "broker/publish_spool.h"
#include "broker/publisher.h"

struct sent_record {
    std::uint64_t seq;
    long long start;
    long long end;
};

struct spool_confirmation {
    std::string log_path;
    std::string collected_path;
    std::string collected_topic;
    std::string station;
    void (*say)(void *context, const char *text);
    void *say_context;

    record_spool spool;
    // The collector's last word that names this log's record, and where the
    // record after that one starts.
    collected_mark confirmed;
    long long confirmed_end;
    // What LOG.collected held when it named no record of this log: the last
    // word on the log it replaced (archived), not a record that differs.
    collected_mark earlier;
    bool changed;
    bool said_save_failed;
    // Records sent on this connection and not yet confirmed, in seq order,
    // up to SENT_KEPT_MAX: where each is, to check a word against.
    std::deque<sent_record> sent;
    bool has_incoming;
    collected_mark incoming;
    bool mismatch;
    bool said_mismatch;
    bool said_odd_message;
    std::uint64_t read_seq;
    std::uint64_t sent_seq;
};

void start_confirmation(spool_confirmation &c, const char *log_path, const std::string &collected_topic,
                        const char *station, void (*say)(void *, const char *), void *say_context);
// Opens the log and places the spool after the record LOG.collected names;
// false when the log cannot be read (errno says why).
bool open_confirmation(spool_confirmation &c);
// The next record to send, as record_spool::next().
bool next_to_send(spool_confirmation &c, spooled_record &record);
// The record could not be sent: it is the next again.
void unsend(spool_confirmation &c, const spooled_record &record);
void note_sent(spool_confirmation &c, const spooled_record &record);
// A new connection sends everything after the last confirmed record.
void resend_after_confirmed(spool_confirmation &c);
// A message on the station's collected topic, kept for settle_confirmation.
void take_collected(spool_confirmation &c, const char *topic, const void *payload, int length);
// Judges the last word that came: the spool moves on it when it names this
// log's record (back too, when the central log holds less than it said
// before), and a word naming a record this log does not have is said once.
void settle_confirmation(spool_confirmation &c);
// Writes LOG.collected when the word moved; a failure is said once.
void save_confirmation(spool_confirmation &c);
void confirmation_snapshot(const spool_confirmation &c, publisher_snapshot &snapshot);
