// The audit log's chain. Each record carries its place ("seq", from 1) and
// the SHA-256 of the record line before it as it stands in the file, its
// line feed included ("prev"), so a line edited, removed, inserted or moved
// after it was written shows. The station continues the chain of the log it
// appends to; verify and report check it line by line, in one pass.
//
// It does not stop whoever can write the file from writing a whole new chain:
// only a head kept elsewhere (the hash of a record line, as the station's
// summary gives it) shows that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "audit/log_record.h"
#include "audit/sha256.h"

// How the chain broke, the first time it did.
enum chain_break_kind {
    CHAIN_INTACT,
    // A line edited after it was written.
    CHAIN_EDITED,
    // Records missing: seq jumps.
    CHAIN_MISSING,
    // A record inserted or moved.
    CHAIN_MOVED,
    // The first record's seq is not 1.
    CHAIN_STARTS_MIDWAY,
};

// "intact", "edited", "missing", "moved", "starts_midway", for JSON.
extern const char *const CHAIN_BREAK_KEYS[];

enum {
    // Room for the words and three records named in full.
    CHAIN_DETAIL_SIZE = 1536,
    // Lines in the chain that are no record, named one by one; the rest are
    // counted.
    CHAIN_NOTES_MAX = 20,
    CHAIN_WHY_SIZE = 64,
};

// A record as an auditor finds it: by its seq, unit, box and time, and its
// line in the file.
struct chain_record_id {
    // false: there is no such record (the line named is none, or no record
    // comes before or after it).
    bool known;
    unsigned long line;
    // 0 for a record that has none.
    std::uint64_t seq;
    bool has_idnum;
    char idnum[LOG_TEXT_SIZE];
    // The record's box, or its device where it names no box.
    char box[LOG_TEXT_SIZE];
    char time[LOG_TIME_SIZE];
};

// A line among the chain's records that is none itself: an unfinished write
// (torn by a power cut or a full disk), or some other line. Neither breaks
// the chain, which runs from the record before it to the record after it.
struct chain_note {
    unsigned long line;
    bool torn;
    char why[CHAIN_WHY_SIZE];
    // The nearest records of the chain that read, either side of it.
    chain_record_id before;
    chain_record_id after;
};

struct chain_verdict {
    // Lines that hold a record of the chain (a "seq"), after a break too.
    std::uint64_t records;
    // Lines before the chain's first record: a log written before records
    // were chained, and any line torn before the first one.
    unsigned long lines_before;
    chain_break_kind kind;
    // The line named in the break (from 1), and the break in words that name
    // its records.
    unsigned long break_line;
    char detail[CHAIN_DETAIL_SIZE];
    // The record the break names (not known when its line no longer reads
    // as one), and the records of the chain either side of it where the
    // words name them.
    chain_record_id break_record;
    chain_record_id break_before;
    chain_record_id break_after;
    // The SHA-256 of the last record line: the next record's prev.
    bool has_head;
    char head[SHA256_HEX_SIZE];
    chain_note notes[CHAIN_NOTES_MAX];
    unsigned long note_count;
    // The head asked for: found as the hash of a record line, and where.
    bool head_found;
    unsigned long head_line;
    std::uint64_t head_seq;
    std::uint64_t records_after_head;
    // The platform could not hash a line: nothing can be said.
    bool hash_failed;
};

class chain_checker {
public:
    // wanted_head: a head to look for among the record lines, or null.
    explicit chain_checker(const char *wanted_head = nullptr);

    // Every line of the log, in order: its bytes with the line end as they
    // stand in the file, whether a line feed ended it, and its record (null
    // when it is none, why saying why).
    void add_line(const char *bytes, std::size_t length, bool ended_by_line_feed, const log_record *record,
                  const char *why);
    // The same, for the line numbered line in the file: a log of several
    // stations' chains hands each checker only its own lines.
    void add_line_at(unsigned long line, const char *bytes, std::size_t length, bool ended_by_line_feed,
                     const log_record *record, const char *why);
    // After the last line: settles a break that waited for the record after it.
    void finish();
    const chain_verdict &verdict() const { return verdict_; }

private:
    // A chained record, as the next one is checked against it.
    struct link {
        unsigned long line = 0;
        std::uint64_t seq = 0;
        char hash[SHA256_HEX_SIZE] = "";
        char prev[SHA256_HEX_SIZE] = "";
        chain_record_id id = {};
    };
    // A record that broke the chain in a way only the record after it tells
    // apart.
    enum pending_kind { PENDING_NONE, PENDING_LINK, PENDING_AHEAD };

    void add_chained(const link &record);
    void add_unchained(const log_record *record, bool ended_by_line_feed, const char *why);
    void check_first(const link &record);
    void check_against_last(const link &record);
    void settle(const link *next);
    void note(bool torn, const char *why);
    void broke(chain_break_kind kind, unsigned long line, const char *detail, const chain_record_id *record,
               const chain_record_id *before = nullptr, const chain_record_id *after = nullptr);
    void settle_link(const link &record, const link &before, const link *next);
    void settle_ahead(const link &record, const link &before, const link *next);

    chain_verdict verdict_;
    const char *wanted_head_;
    unsigned long line_ = 0;
    bool started_ = false;
    link last_;
    // A line that is no record since the last record: the chain's next seq
    // missing right after one is that line, edited.
    unsigned long unread_since_last_ = 0;
    // Notes from this one on wait for the chain's next record.
    unsigned long notes_waiting_from_ = 0;
    pending_kind pending_ = PENDING_NONE;
    link pending_record_;
    link before_pending_;
};

// The record read at line, as a break names it.
chain_record_id record_id(unsigned long line, const log_record &record);
// "seq 6 (TV-2002, bay1-b, 2026-12-13T21:29:38Z)": a record as the words of
// a break name it; "a record with no seq (...)" for one without.
enum { CHAIN_RECORD_TEXT_SIZE = 2 * LOG_TEXT_SIZE + LOG_TIME_SIZE + 64 };
void describe_chain_record(const chain_record_id &record, char (&text)[CHAIN_RECORD_TEXT_SIZE]);

// The chain's end in a log being appended to: its last whole record line.
struct chain_tail {
    // 0 when the log holds no record of a chain (empty, or written before
    // records were chained): the next record starts the chain at 1.
    std::uint64_t seq;
    char head[SHA256_HEX_SIZE];
};

// Reads the log back from its end to its last whole line that is a record,
// and gives that record's seq and its line's hash. Lines that are no record
// (a torn write given its line feed) are passed over. false when the file
// cannot be read or hashed.
bool find_chain_tail(std::FILE *file, chain_tail &tail);
