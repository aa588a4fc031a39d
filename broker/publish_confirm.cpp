/*
 * Tracks which of a station's spooled records the central collector has confirmed, and steers what
 * is published next. start_confirmation stores the paths and the callback. open_confirmation opens
 * the spool and resumes after the seq and head saved in the collected file. The publishing loop
 * pulls records with next_to_send and notes each sent record's byte range. take_collected queues
 * the collector's latest word. settle_confirmation checks that word against this log's own record
 * at that seq before advancing, and rewinds when the seq goes backwards. save_confirmation writes
 * a changed mark to disk, and confirmation_snapshot exports the counters.
 */
#include "broker/publish_confirm.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "audit/text_escape.h"

namespace {

// Caps the remembered sent ranges; the oldest are dropped and are then found through the spool
// instead.
enum { SENT_KEPT_MAX = 65536 };

unsigned long long number(std::uint64_t value)
{
    return static_cast<unsigned long long>(value);
}

void say(spool_confirmation &c, const char *text)
{
    c.say(c.say_context, text);
}

// Where the record after word's starts, when word names this log's record.
bool locate(spool_confirmation &c, const collected_mark &word, long long &end)
{
    spooled_record record;
    // lower_bound needs c.sent ordered by seq; a remembered range saves searching the spool.
    const auto sent = std::lower_bound(c.sent.begin(), c.sent.end(), word.seq,
                                       [](const sent_record &r, std::uint64_t seq) { return r.seq < seq; });
    bool found = false;
    if (sent != c.sent.end() && sent->seq == word.seq) {
        record.start = sent->start;
        record.end = sent->end;
        found = c.spool.line_at(sent->start, sent->end, record.line);
    }
    if (!found)
        found = c.spool.find(word.seq, record);
    char head[SHA256_HEX_SIZE];
    // The word must name this log's own record: that record's head must equal the head the
    // collector holds.
    if (!found || !record_head(record.line, head) || std::strcmp(head, word.head) != 0)
        return false;
    // end is the byte offset just after that record, where resending would restart.
    end = record.end;
    return true;
}

void say_mismatch(spool_confirmation &c, const collected_mark &word)
{
    // mismatch is raised for every such word, but it is said only once.
    c.mismatch = true;
    if (c.said_mismatch)
        return;
    c.said_mismatch = true;
    char text[640];
    std::snprintf(text, sizeof text,
                  "the collector holds seq %llu of %s with the head %s, which is not this log's record there: the "
                  "central log has a record under this station's name that this station did not write (another "
                  "station may publish as %s); nothing here moves on it",
                  number(word.seq), c.station.c_str(), word.head, c.station.c_str());
    say(c, text);
}

void drop_confirmed(spool_confirmation &c, std::uint64_t seq)
{
    // Ranges at or below the confirmed seq are no longer needed to locate a later word.
    while (!c.sent.empty() && c.sent.front().seq <= seq)
        c.sent.pop_front();
}

} // namespace

void start_confirmation(spool_confirmation &c, const char *log_path, const std::string &collected_topic,
                        const char *station, void (*say_to)(void *, const char *), void *say_context)
{
    c.log_path = log_path;
    c.collected_path = collected_path_of(log_path);
    c.collected_topic = collected_topic;
    c.station = station;
    c.say = say_to;
    c.say_context = say_context;
}

bool open_confirmation(spool_confirmation &c)
{
    if (!c.spool.open(c.log_path.c_str()))
        return false;
    collected_mark kept{};
    char text[640];
    if (!read_collected(c.collected_path, kept)) {
        std::snprintf(text, sizeof text, "%s holds no seq and head; the records of %s are published from the first",
                      c.collected_path.c_str(), c.log_path.c_str());
        say(c, text);
    }
    bool found = false;
    // found tells whether the kept mark is a record of this log; read_seq is set from the spool.
    c.confirmed_end = c.spool.start_after(kept, found, c.read_seq);
    const std::string &named = c.spool.last_station();
    if (!named.empty() && named != c.station) {
        std::snprintf(text, sizeof text,
                      "the last record of %s names the station \"%s\", not %s: the collector keeps a chain under "
                      "one name and refuses the records that continue it under another; to publish as %s, start a "
                      "new log",
                      c.log_path.c_str(), terminal_text(named.c_str()).c_str(), c.station.c_str(), c.station.c_str());
        say(c, text);
    }
    if (found) {
        c.confirmed = kept;
    } else if (kept.seq != 0) {
        c.earlier = kept;
        std::snprintf(text, sizeof text,
                      "%s names seq %llu, which is no record of %s (a log started anew): its records are published "
                      "from the first",
                      c.collected_path.c_str(), number(kept.seq), c.log_path.c_str());
        say(c, text);
    }
    return true;
}

bool next_to_send(spool_confirmation &c, spooled_record &record)
{
    if (!c.spool.next(record))
        return false;
    // max keeps read_seq from falling after a rewind.
    c.read_seq = std::max(c.read_seq, record.seq);
    return true;
}

void unsend(spool_confirmation &c, const spooled_record &record)
{
    // The next call to next_to_send returns this record again.
    c.spool.rewind(record.start);
}

void note_sent(spool_confirmation &c, const spooled_record &record)
{
    c.sent.push_back({record.seq, record.start, record.end});
    if (c.sent.size() > SENT_KEPT_MAX)
        c.sent.pop_front();
    c.sent_seq = record.seq;
}

void resend_after_confirmed(spool_confirmation &c)
{
    c.spool.rewind(c.confirmed_end);
    // The ranges are dropped because the records after the confirmed one will be sent and noted
    // again.
    c.sent.clear();
}

void take_collected(spool_confirmation &c, const char *topic, const void *payload, int length)
{
    if (c.collected_topic != topic)
        return;
    collected_mark word{};
    // A negative length is read as an empty payload.
    const char *why = parse_collected(static_cast<const char *>(payload), length > 0 ? std::size_t(length) : 0, word);
    if (!why) {
        // Only the latest word is kept until settle_confirmation runs.
        c.incoming = word;
        c.has_incoming = true;
    } else if (!c.said_odd_message) {
        c.said_odd_message = true;
        char text[512];
        std::snprintf(text, sizeof text, "a message on %s is no collector's word (%s); it is passed over",
                      c.collected_topic.c_str(), why);
        say(c, text);
    }
}

void settle_confirmation(spool_confirmation &c)
{
    if (!c.has_incoming)
        return;
    c.has_incoming = false;
    const collected_mark word = c.incoming;
    // The same mark again does nothing but clear a raised mismatch.
    if (same_mark(word, c.confirmed)) {
        c.mismatch = false;
        return;
    }
    long long end = 0;
    if (!locate(c, word, end)) {
        // The log this one replaced: its records are in the central log.
        if (!same_mark(word, c.earlier))
            say_mismatch(c, word);
        return;
    }
    c.mismatch = false;
    const std::uint64_t before = c.confirmed.seq;
    c.confirmed = word;
    c.confirmed_end = end;
    c.changed = true;
    drop_confirmed(c, word.seq);
    // Moving forward needs nothing more. A lower seq means the collector lost records: if it
    // confirmed 120 and then says 80, the spool rewinds to just after 80 and sends 81 onward.
    if (word.seq >= before)
        return;
    char text[512];
    std::snprintf(text, sizeof text,
                  "the collector's last word on %s is seq %llu, before the seq %llu it gave earlier (a broker that lost "
                  "its retained messages, or a central log put back from an older copy): the records after seq %llu "
                  "are sent again",
                  c.station.c_str(), number(word.seq), number(before), number(word.seq));
    say(c, text);
    resend_after_confirmed(c);
}

void save_confirmation(spool_confirmation &c)
{
    if (!c.changed)
        return;
    // changed is cleared before writing, so a failed write is tried again only after the next
    // change, and its failure is said once.
    c.changed = false;
    if (write_collected(c.collected_path, c.confirmed) || c.said_save_failed)
        return;
    c.said_save_failed = true;
    char text[768];
    std::snprintf(text, sizeof text, "cannot write %s (%s); after a restart the records after the seq it names are "
                  "sent again", c.collected_path.c_str(), std::strerror(errno));
    say(c, text);
}

void confirmation_snapshot(const spool_confirmation &c, publisher_snapshot &snapshot)
{
    snapshot.confirmed_seq = c.confirmed.seq;
    std::memcpy(snapshot.confirmed_head, c.confirmed.head, sizeof snapshot.confirmed_head);
    snapshot.read_seq = c.read_seq;
    snapshot.sent_seq = c.sent_seq;
    snapshot.central_mismatch = c.mismatch;
}
