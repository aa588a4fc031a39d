/*
 * Builds and checks the audit log's hash chain. sha256_hex turns the platform digest into hex.
 * chain_checker takes every line in file order and splits the lines into chained records (a seq
 * and a line feed) and other lines. It keeps only the first break in its verdict, and defers some
 * breaks until the next chained record, or until finish() when none comes, so finish must run
 * before the verdict is read. find_chain_tail walks back from the file's end to the last whole
 * record, so the appender can continue the chain.
 */
#include "audit/log_chain.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "audit/disk.h"
#include "audit/log_stream.h"

// The order follows chain_break_kind, so a kind indexes its JSON key.
const char *const CHAIN_BREAK_KEYS[] = {"intact", "edited", "missing", "moved", "starts_midway"};

bool sha256_hex(const void *data, std::size_t size, char (&hex)[SHA256_HEX_SIZE])
{
    static const char digits[] = "0123456789abcdef";
    unsigned char digest[SHA256_SIZE];
    if (!platform_sha256(data, size, digest)) {
        // On failure hex is left as an empty string, so a caller never reads a stale or
        // half-written hash.
        hex[0] = '\0';
        return false;
    }
    // Each digest byte gives two lowercase digits, high nibble first: 0x3A becomes "3a". hex ends
    // up 2 * SHA256_SIZE digits plus its NUL.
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
    // %llu needs unsigned long long, which std::uint64_t need not be on every platform.
    return static_cast<unsigned long long>(value);
}

} // namespace

chain_record_id record_id(unsigned long line, const log_record &record)
{
    chain_record_id id;
    id.known = true;
    id.line = line;
    id.seq = record.seq;
    id.has_idnum = record.has_idnum;
    std::memcpy(id.idnum, record.idnum, sizeof id.idnum);
    // A record that names no box is identified by its device instead, so id.box is empty only when
    // both are.
    std::memcpy(id.box, record.box[0] != '\0' ? record.box : record.device, sizeof id.box);
    std::memcpy(id.time, record.time_text, sizeof id.time);
    return id;
}

namespace {

// A record named in words, as describe_chain_record gives it.
struct named {
    // A temporary holds the text for each record, so one snprintf can name several records side by
    // side.
    explicit named(const chain_record_id &record) { describe_chain_record(record, text); }
    char text[CHAIN_RECORD_TEXT_SIZE];
};

} // namespace

void describe_chain_record(const chain_record_id &record, char (&text)[CHAIN_RECORD_TEXT_SIZE])
{
    // A seq of 0 marks a record without one, and it is worded differently.
    const char *idnum = record.has_idnum ? record.idnum : "no IDNum";
    const char *box = record.box[0] != '\0' ? record.box : "no box";
    if (record.seq > 0)
        std::snprintf(text, sizeof text, "seq %llu (%s, %s, %s)", number(record.seq), idnum, box, record.time);
    else
        std::snprintf(text, sizeof text, "a record with no seq (%s, %s, %s)", idnum, box, record.time);
}

chain_checker::chain_checker(const char *wanted_head) : verdict_(), wanted_head_(wanted_head) {}

void chain_checker::broke(chain_break_kind kind, unsigned long line, const char *detail,
                          const chain_record_id *record, const chain_record_id *before, const chain_record_id *after)
{
    // Only the first break is kept. Later calls return here, so the verdict names the earliest
    // break in the file.
    if (verdict_.kind != CHAIN_INTACT)
        return;
    verdict_.kind = kind;
    verdict_.break_line = line;
    std::snprintf(verdict_.detail, sizeof verdict_.detail, "%s", detail);
    // A zeroed id has known false, and it stands for "no such record".
    const chain_record_id unknown = {};
    verdict_.break_record = record ? *record : unknown;
    verdict_.break_before = before ? *before : unknown;
    verdict_.break_after = after ? *after : unknown;
}

void chain_checker::note(bool torn, const char *why)
{
    // Notes beyond CHAIN_NOTES_MAX are counted but not stored. note_count can therefore exceed the
    // array, so readers must stop at the smaller of the two.
    if (verdict_.note_count < CHAIN_NOTES_MAX) {
        chain_note &entry = verdict_.notes[verdict_.note_count];
        entry = chain_note{};
        entry.line = line_;
        entry.torn = torn;
        std::snprintf(entry.why, sizeof entry.why, "%s", why);
        // Before the chain has started there is no record before the line, and before stays
        // unknown.
        if (started_)
            entry.before = last_.id;
    }
    verdict_.note_count++;
}

void chain_checker::add_line_at(unsigned long line, const char *bytes, std::size_t length, bool ended_by_line_feed,
                                const log_record *record, const char *why)
{
    // This is set one below, because add_line increments line_ before it uses it.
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
        // A torn line's parsed record is dropped, so the line is noted as torn rather than judged
        // as a record without a seq.
        add_unchained(ended_by_line_feed ? record : nullptr, ended_by_line_feed, why);
        return;
    }
    link chained;
    chained.line = line_;
    chained.seq = record->seq;
    std::memcpy(chained.prev, record->prev, sizeof chained.prev);
    chained.id = record_id(line_, *record);
    // The hash covers the bytes with their line end as they stand, which is how the appender
    // hashes the line the next record's prev names.
    if (!sha256_hex(bytes, length, chained.hash)) {
        // No hash means no link can be checked. The line is dropped from the chain and the verdict
        // says nothing can be said.
        verdict_.hash_failed = true;
        return;
    }
    add_chained(chained);
}

void chain_checker::add_unchained(const log_record *record, bool ended_by_line_feed, const char *why)
{
    // This counts every unchained line before the first chained record: seq-less records of an
    // older log, and torn or unreadable lines.
    if (!started_)
        verdict_.lines_before++;
    if (record) {
        // A record without a seq: before the chain, one written before
        // records were chained; inside it, one that has no place there.
        if (started_) {
            const chain_record_id inserted = record_id(line_, *record);
            char detail[CHAIN_DETAIL_SIZE];
            std::snprintf(detail, sizeof detail,
                          "%s was put into the chain after record %s: every record written since records were "
                          "chained has a seq",
                          named(inserted).text, named(last_.id).text);
            broke(CHAIN_MOVED, line_, detail, &inserted, &last_.id);
        }
        return;
    }
    // The reader says "torn?" of a line that starts as an object and stops.
    const bool torn = !ended_by_line_feed || (why && std::strstr(why, "torn"));
    // A line without a line feed is always torn. Otherwise the reader's own reason decides, and
    // "no record" is used when it gave none.
    note(torn, !ended_by_line_feed ? "no line feed" : why ? why : "no record");
    if (started_ && unread_since_last_ == 0)
        unread_since_last_ = line_;
}

void chain_checker::add_chained(const link &record)
{
    // This runs whatever the verdict, so records, head and the head search keep counting after a
    // break.
    verdict_.records++;
    if (verdict_.head_found)
        verdict_.records_after_head++;
    verdict_.has_head = true;
    std::memcpy(verdict_.head, record.hash, sizeof verdict_.head);
    // Only the first line whose hash matches counts as the head asked for. Every chained record
    // after it adds to records_after_head.
    if (wanted_head_ && !verdict_.head_found && std::strcmp(record.hash, wanted_head_) == 0) {
        verdict_.head_found = true;
        verdict_.head_line = record.line;
        verdict_.head_seq = record.seq;
    }
    // Notes made since the previous chained record get this record as the nearest one after them.
    // The i < CHAIN_NOTES_MAX bound keeps the loop to notes that were stored.
    for (unsigned long i = notes_waiting_from_; i < verdict_.note_count && i < CHAIN_NOTES_MAX; i++)
        verdict_.notes[i].after = record.id;
    notes_waiting_from_ = verdict_.note_count;
    // Every branch of settle ends in broke, so a pending break always becomes the verdict. The
    // check below then passes over this record, although last_ still moves to it.
    if (pending_ != PENDING_NONE)
        settle(&record);
    if (verdict_.kind == CHAIN_INTACT) {
        if (!started_) {
            started_ = true;
            check_first(record);
        } else {
            check_against_last(record);
        }
    }
    last_ = record;
    unread_since_last_ = 0;
}

void chain_checker::check_first(const link &record)
{
    char detail[CHAIN_DETAIL_SIZE];
    // A first record with seq 5 gives "seq 1 to 4 are". With seq 2 the default "seq 1 is" stands.
    if (record.seq != 1) {
        char absent[64] = "seq 1 is";
        if (record.seq > 2)
            std::snprintf(absent, sizeof absent, "seq 1 to %llu are", number(record.seq - 1));
        std::snprintf(detail, sizeof detail,
                      "the chain starts mid-way: its first record is %s, not seq 1; %s not in this log",
                      named(record.id).text, absent);
        broke(CHAIN_STARTS_MIDWAY, record.line, detail, &record.id);
    } else if (record.prev[0] != '\0') {
        std::snprintf(detail, sizeof detail,
                      "record %s was changed after it was written: it is the chain's first record, yet it names a "
                      "record line before it",
                      named(record.id).text);
        broke(CHAIN_EDITED, record.line, detail, &record.id);
    }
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
    // Take last seq 4, then an unreadable line, then seq 6. The unreadable line is taken to be seq
    // 5 edited, and the break names that line, not the record.
    if (unread_since_last_ != 0 && record.seq == due + 1) {
        std::snprintf(detail, sizeof detail,
                      "the line between record %s and record %s was changed after it was written: it no longer "
                      "reads as a record, and seq %llu is missing with it",
                      named(last_.id).text, named(record.id).text, number(due));
        broke(CHAIN_EDITED, unread_since_last_, detail, nullptr, &last_.id, &record.id);
    } else if (record.seq < due) {
        std::snprintf(detail, sizeof detail, "record %s was moved or copied here: it comes after record %s",
                      named(record.id).text, named(last_.id).text);
        broke(CHAIN_MOVED, record.line, detail, &record.id, &last_.id);
    } else {
        // Seq equal to due here means prev did not match, which becomes PENDING_LINK. Seq above
        // due becomes PENDING_AHEAD. The record after it is what tells the causes apart.
        pending_ = record.seq == due ? PENDING_LINK : PENDING_AHEAD;
        pending_record_ = record;
        before_pending_ = last_;
    }
}

// Settles a pending break by the record after it (null: there is none).
void chain_checker::settle(const link *next)
{
    const pending_kind kind = pending_;
    // This is cleared first, so the settled record is not settled a second time by the next one.
    pending_ = PENDING_NONE;
    if (kind == PENDING_LINK)
        settle_link(pending_record_, before_pending_, next);
    else
        settle_ahead(pending_record_, before_pending_, next);
}

// The record's prev is not the hash of the line before it: that line
// changed, or this one did, and then the record after it names another line
// too.
void chain_checker::settle_link(const link &record, const link &before, const link *next)
{
    char detail[CHAIN_DETAIL_SIZE];
    // With no record after it, there is no telling which of the two lines changed. The break
    // points at the earlier one and names both.
    if (!next) {
        std::snprintf(detail, sizeof detail,
                      "record %s or the last record, %s, was changed after it was written: the last record does not "
                      "name the one before it as it now reads",
                      named(before.id).text, named(record.id).text);
        broke(CHAIN_EDITED, before.line, detail, &before.id, nullptr, &record.id);
    } else if (std::strcmp(next->prev, record.hash) == 0) {
        std::snprintf(detail, sizeof detail,
                      "record %s was changed after it was written: the record after it, %s, names it as it was "
                      "written, not as it now reads",
                      named(before.id).text, named(record.id).text);
        broke(CHAIN_EDITED, before.line, detail, &before.id, nullptr, &record.id);
    } else {
        std::snprintf(detail, sizeof detail,
                      "record %s was changed after it was written: it does not name the record before it, %s, and "
                      "the record after it, %s, does not name it",
                      named(record.id).text, named(before.id).text, named(next->id).text);
        broke(CHAIN_EDITED, record.line, detail, &record.id, &before.id, &next->id);
    }
}

// The record's seq runs ahead of the one due. Linked to the line before it,
// it is in its place and its seq was changed; a lower seq after it means it
// was moved ahead of it.
void chain_checker::settle_ahead(const link &record, const link &before, const link *next)
{
    const std::uint64_t due = before.seq + 1;
    char detail[CHAIN_DETAIL_SIZE];
    // Take before seq 4 and this record seq 9, linked to it. The record sits in its place, so its
    // seq must have been edited from 5.
    if (std::strcmp(record.prev, before.hash) == 0) {
        std::snprintf(detail, sizeof detail,
                      "record %s was changed after it was written: it names record %s as the one before it, so its "
                      "seq was %llu",
                      named(record.id).text, named(before.id).text, number(due));
        broke(CHAIN_EDITED, record.line, detail, &record.id, &before.id);
    } else if (next && next->seq < record.seq) {
        std::snprintf(detail, sizeof detail, "record %s was moved or inserted here: seq %llu was due after record %s",
                      named(record.id).text, number(due), named(before.id).text);
        broke(CHAIN_MOVED, record.line, detail, &record.id, &before.id);
    } else {
        char absent[64];
        // Take before 4. A record with seq 6 gives "record seq 5 is". A record with seq 8 gives
        // "records seq 5 to 7 are".
        if (record.seq == due + 1)
            std::snprintf(absent, sizeof absent, "record seq %llu is", number(due));
        else
            std::snprintf(absent, sizeof absent, "records seq %llu to %llu are", number(due), number(record.seq - 1));
        std::snprintf(detail, sizeof detail, "%s missing between record %s and record %s", absent,
                      named(before.id).text, named(record.id).text);
        broke(CHAIN_MISSING, record.line, detail, &record.id, &before.id);
    }
}

void chain_checker::finish()
{
    // Without this call, a break that waits on the log's last record would never reach the
    // verdict.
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
    // The search steps back one chunk at a time from end. It scans each chunk from its end, so the
    // nearest line feed wins, and it gives 0 when the file has none.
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
    // A zeroed tail has seq 0 and an empty head, and it stands when no record is found.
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
        // Each pass reads at most one window of bytes, ending at end.
        const std::size_t size = static_cast<std::size_t>(end < std::int64_t(window.size()) ? end : window.size());
        const std::int64_t first = end - static_cast<std::int64_t>(size);
        if (!read_at(file, first, window.data(), size))
            return false;
        // On the first pass a torn last line has no line feed, so it is not whole and is passed
        // over.
        const bool whole = window[size - 1] == '\n';
        std::size_t begin = size - 1;
        while (begin > 0 && window[begin - 1] != '\n')
            begin--;
        // No line feed in a full window while bytes remain before it means the line is longer than
        // any record. It is skipped whole by finding its start.
        if (begin == 0 && first > 0) {
            std::int64_t start = 0;
            if (!start_of_long_line(file, first, window, start))
                return false;
            end = start;
            continue;
        }
        // The line feed and any trailing CR are left out for parsing. The hash below takes size -
        // begin bytes, line feed included, as a record's prev names it.
        std::size_t length = size - begin - (whole ? 1 : 0);
        if (length > 0 && window[begin + length - 1] == '\r')
            length--;
        if (whole && !parse_log_record(window.data() + begin, length, record)) {
            // A line with a seq becomes the tail. A seq of 0 ends the search with tail.seq left at
            // 0, so the next record starts the chain.
            if (record.seq > 0) {
                tail.seq = record.seq;
                if (!sha256_hex(window.data() + begin, size - begin, tail.head))
                    return false;
            }
            break;
        }
        // end moves to the start of this line, so the next pass reads the line before it.
        end = first + static_cast<std::int64_t>(begin);
    }
    // The file is left at its end for appending, whether a tail was found or the whole file was
    // passed over.
    return console_seek(file, 0, SEEK_END);
}
