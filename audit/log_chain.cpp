#include "audit/log_chain.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "audit/disk.h"
#include "audit/log_stream.h"

const char *const CHAIN_BREAK_KEYS[] = {"intact", "edited", "missing", "moved", "starts_midway"};

bool sha256_hex(const void *data, std::size_t size, char (&hex)[SHA256_HEX_SIZE])
{
    static const char digits[] = "0123456789abcdef";
    unsigned char digest[SHA256_SIZE];
    if (!platform_sha256(data, size, digest)) {
        hex[0] = '\0';
        return false;
    }
    for (int i = 0; i < SHA256_SIZE; i++) {
        hex[2 * i] = digits[digest[i] >> 4];
        hex[2 * i + 1] = digits[digest[i] & 0x0f];
    }
    hex[2 * SHA256_SIZE] = '\0';
    return true;
}

namespace {

unsigned long long number(std::uint64_t value)
{
    return static_cast<unsigned long long>(value);
}

} // namespace

chain_checker::chain_checker(const char *wanted_head) : verdict_(), wanted_head_(wanted_head) {}

void chain_checker::broke(chain_break_kind kind, unsigned long line, const char *detail)
{
    if (verdict_.kind != CHAIN_INTACT)
        return;
    verdict_.kind = kind;
    verdict_.break_line = line;
    std::snprintf(verdict_.detail, sizeof verdict_.detail, "%s", detail);
}

void chain_checker::note(bool torn, const char *why)
{
    if (verdict_.note_count < CHAIN_NOTES_MAX) {
        chain_note &entry = verdict_.notes[verdict_.note_count];
        entry.line = line_;
        entry.torn = torn;
        std::snprintf(entry.why, sizeof entry.why, "%s", why);
    }
    verdict_.note_count++;
}

void chain_checker::add_line_at(unsigned long line, const char *bytes, std::size_t length, bool ended_by_line_feed,
                                const log_record *record, const char *why)
{
    line_ = line - 1;
    add_line(bytes, length, ended_by_line_feed, record, why);
}

void chain_checker::add_line(const char *bytes, std::size_t length, bool ended_by_line_feed,
                             const log_record *record, const char *why)
{
    line_++;
    // A line without its line feed is a write that never finished, whatever
    // it holds: the station gives it one before its next record, and chains
    // from the record before it.
    if (!ended_by_line_feed || !record || record->seq == 0) {
        add_unchained(ended_by_line_feed ? record : nullptr, ended_by_line_feed, why);
        return;
    }
    link chained;
    chained.line = line_;
    chained.seq = record->seq;
    std::memcpy(chained.prev, record->prev, sizeof chained.prev);
    if (!sha256_hex(bytes, length, chained.hash)) {
        verdict_.hash_failed = true;
        return;
    }
    add_chained(chained);
}

void chain_checker::add_unchained(const log_record *record, bool ended_by_line_feed, const char *why)
{
    if (!started_)
        verdict_.lines_before++;
    if (record) {
        // A record without a seq: before the chain, one written before
        // records were chained; inside it, one that has no place there.
        if (started_) {
            char detail[CHAIN_DETAIL_SIZE];
            std::snprintf(detail, sizeof detail,
                          "a record inserted: it has no seq, after the chain began (line %lu, seq %llu)",
                          last_.line, number(last_.seq));
            broke(CHAIN_MOVED, line_, detail);
        }
        return;
    }
    // The reader says "torn?" of a line that starts as an object and stops.
    const bool torn = !ended_by_line_feed || (why && std::strstr(why, "torn"));
    note(torn, !ended_by_line_feed ? "no line feed" : why ? why : "no record");
    if (started_ && unread_since_last_ == 0)
        unread_since_last_ = line_;
}

void chain_checker::add_chained(const link &record)
{
    verdict_.records++;
    if (verdict_.head_found)
        verdict_.records_after_head++;
    verdict_.has_head = true;
    std::memcpy(verdict_.head, record.hash, sizeof verdict_.head);
    if (wanted_head_ && !verdict_.head_found && std::strcmp(record.hash, wanted_head_) == 0) {
        verdict_.head_found = true;
        verdict_.head_line = record.line;
        verdict_.head_seq = record.seq;
    }
    if (pending_ != PENDING_NONE)
        settle(&record);
    if (verdict_.kind == CHAIN_INTACT) {
        if (!started_) {
            started_ = true;
            char detail[CHAIN_DETAIL_SIZE];
            if (record.seq != 1) {
                std::snprintf(detail, sizeof detail,
                              "the chain starts mid-way: its first record's seq is %llu, not 1", number(record.seq));
                broke(CHAIN_STARTS_MIDWAY, record.line, detail);
            } else if (record.prev[0] != '\0') {
                broke(CHAIN_EDITED, record.line,
                      "edited after it was written: the chain's first record names a record line before it");
            }
        } else {
            check_against_last(record);
        }
    }
    last_ = record;
    unread_since_last_ = 0;
}

// The record against the one before it in the chain. Where the cause takes
// the record after it to tell, the break waits for it (settle).
void chain_checker::check_against_last(const link &record)
{
    const std::uint64_t due = last_.seq + 1;
    const bool linked = std::strcmp(record.prev, last_.hash) == 0;
    if (record.seq == due && linked)
        return;
    char detail[CHAIN_DETAIL_SIZE];
    if (unread_since_last_ != 0 && record.seq == due + 1) {
        std::snprintf(detail, sizeof detail,
                      "edited after it was written: it no longer reads as a record, and seq %llu is missing with it",
                      number(due));
        broke(CHAIN_EDITED, unread_since_last_, detail);
    } else if (record.seq < due) {
        std::snprintf(detail, sizeof detail, "a record inserted or moved: seq %llu comes after seq %llu (line %lu)",
                      number(record.seq), number(last_.seq), last_.line);
        broke(CHAIN_MOVED, record.line, detail);
    } else {
        pending_ = record.seq == due ? PENDING_LINK : PENDING_AHEAD;
        pending_record_ = record;
        before_pending_ = last_;
    }
}

// Settles a pending break by the record after it (null: there is none).
void chain_checker::settle(const link *next)
{
    const pending_kind kind = pending_;
    pending_ = PENDING_NONE;
    const link &record = pending_record_;
    const link &before = before_pending_;
    const std::uint64_t due = before.seq + 1;
    char detail[CHAIN_DETAIL_SIZE];
    if (kind == PENDING_LINK) {
        // Its prev is not the hash of the line before it: that line changed,
        // or this one did, and then the record after it names another line too.
        if (!next) {
            std::snprintf(detail, sizeof detail,
                          "line %lu or line %lu was edited after it was written: the last record's prev is not the "
                          "hash of the record line before it",
                          before.line, record.line);
            broke(CHAIN_EDITED, before.line, detail);
        } else if (std::strcmp(next->prev, record.hash) == 0) {
            std::snprintf(detail, sizeof detail,
                          "edited after it was written: the record after it (line %lu) names another line",
                          record.line);
            broke(CHAIN_EDITED, before.line, detail);
        } else {
            std::snprintf(detail, sizeof detail,
                          "edited after it was written: its prev is not the hash of line %lu, and the record after "
                          "it names another line",
                          before.line);
            broke(CHAIN_EDITED, record.line, detail);
        }
        return;
    }
    // Its seq runs ahead of the one due. Linked to the line before it, it is
    // in its place and its seq was changed; a lower seq after it means it was
    // moved ahead of it.
    if (std::strcmp(record.prev, before.hash) == 0) {
        std::snprintf(detail, sizeof detail,
                      "edited after it was written: its seq is %llu where %llu was due, though its prev names line %lu",
                      number(record.seq), number(due), before.line);
        broke(CHAIN_EDITED, record.line, detail);
    } else if (next && next->seq < record.seq) {
        std::snprintf(detail, sizeof detail, "a record inserted or moved: seq %llu where %llu was due",
                      number(record.seq), number(due));
        broke(CHAIN_MOVED, record.line, detail);
    } else if (record.seq == due + 1) {
        std::snprintf(detail, sizeof detail, "records missing: seq %llu is not between line %lu and this line",
                      number(due), before.line);
        broke(CHAIN_MISSING, record.line, detail);
    } else {
        std::snprintf(detail, sizeof detail, "records missing: seq %llu to %llu are not between line %lu and this line",
                      number(due), number(record.seq - 1), before.line);
        broke(CHAIN_MISSING, record.line, detail);
    }
}

void chain_checker::finish()
{
    if (pending_ != PENDING_NONE)
        settle(nullptr);
}

namespace {

// Reads size bytes at offset; false unless all came.
bool read_at(std::FILE *file, std::int64_t offset, char *into, std::size_t size)
{
    return console_seek(file, offset, SEEK_SET) && std::fread(into, 1, size, file) == size;
}

// The start of the line that ends at end, for one longer than a record:
// the byte after the line feed before it, or 0.
bool start_of_long_line(std::FILE *file, std::int64_t end, std::vector<char> &chunk, std::int64_t &start)
{
    std::int64_t at = end;
    while (at > 0) {
        const std::size_t size = static_cast<std::size_t>(at < std::int64_t(chunk.size()) ? at : chunk.size());
        at -= static_cast<std::int64_t>(size);
        if (!read_at(file, at, chunk.data(), size))
            return false;
        for (std::size_t i = size; i-- > 0;) {
            if (chunk[i] == '\n') {
                start = at + static_cast<std::int64_t>(i) + 1;
                return true;
            }
        }
    }
    start = 0;
    return true;
}

} // namespace

bool find_chain_tail(std::FILE *file, chain_tail &tail)
{
    tail = chain_tail{};
    if (!console_seek(file, 0, SEEK_END))
        return false;
    std::int64_t end = console_tell(file);
    if (end < 0)
        return false;
    // A record line and its line feed, and one byte more to see where it starts.
    std::vector<char> window(LOG_LINE_MAX + 2);
    log_record record;
    while (end > 0) {
        const std::size_t size = static_cast<std::size_t>(end < std::int64_t(window.size()) ? end : window.size());
        const std::int64_t first = end - static_cast<std::int64_t>(size);
        if (!read_at(file, first, window.data(), size))
            return false;
        const bool whole = window[size - 1] == '\n';
        std::size_t begin = size - 1;
        while (begin > 0 && window[begin - 1] != '\n')
            begin--;
        if (begin == 0 && first > 0) {
            std::int64_t start = 0;
            if (!start_of_long_line(file, first, window, start))
                return false;
            end = start;
            continue;
        }
        std::size_t length = size - begin - (whole ? 1 : 0);
        if (length > 0 && window[begin + length - 1] == '\r')
            length--;
        if (whole && !parse_log_record(window.data() + begin, length, record)) {
            if (record.seq > 0) {
                tail.seq = record.seq;
                if (!sha256_hex(window.data() + begin, size - begin, tail.head))
                    return false;
            }
            break;
        }
        end = first + static_cast<std::int64_t>(begin);
    }
    return console_seek(file, 0, SEEK_END);
}
