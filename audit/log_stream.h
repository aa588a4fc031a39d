// Audit logs read line by line and merged by time, never loaded whole: each
// log keeps one buffer and one record, whatever its length.
#pragma once

#include <cstdio>
#include <memory>
#include <vector>

#include "audit/station_chains.h"
#include "audit/log_record.h"

enum {
    // A record is a few hundred bytes; a longer line is skipped as no record.
    LOG_LINE_MAX = 64 * 1024,
    // Skipped lines named on stderr; the rest are only counted.
    LOG_SKIP_NOTES_MAX = 100,
};

// False, said on notes, when path names a folder, a device, a pipe or a
// socket: a log is a file, and reading /dev/zero or a FIFO would not end.
bool log_is_readable_file(const char *path, std::FILE *notes);

// One log's lines, each without its line end (LF or CRLF).
class log_line_reader {
public:
    explicit log_line_reader(std::FILE *file);
    // False at the end of the file. too_long: the line passed LOG_LINE_MAX and
    // was thrown away up to its end; line is then empty.
    bool next(const char *&line, std::size_t &length, bool &too_long);
    unsigned long line_number() const { return line_number_; }
    // The last line's bytes as they stand in the file, its line end included
    // (none for a last line without one, or one that was too long), valid
    // until the next call: what the chain hashes.
    const char *raw_line() const { return raw_; }
    std::size_t raw_length() const { return raw_length_; }
    bool ended_by_line_feed() const { return ended_by_line_feed_; }

private:
    bool fill();
    void skip_rest_of_line();

    std::FILE *file_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    bool at_eof_ = false;
    unsigned long line_number_ = 0;
    const char *raw_ = nullptr;
    std::size_t raw_length_ = 0;
    bool ended_by_line_feed_ = false;
};

// Several logs as one stream of records, ordered by time: a k-way merge of
// each log's next record, so a log is taken as it comes (each is in order
// as the station appends). Equal times keep the order of the logs given.
// Each log's chains (one per station) are checked as its lines go by.
class merged_logs {
public:
    // notes: where lines that are no record are named; null for nowhere.
    explicit merged_logs(std::FILE *notes);
    ~merged_logs();
    merged_logs(const merged_logs &) = delete;
    merged_logs &operator=(const merged_logs &) = delete;

    // Opens every log before any is read; false (said on notes) if one cannot be.
    bool open(const std::vector<const char *> &paths);
    // The next record, or null at the end of all; valid until the next call.
    const log_record *next();
    // Lines that were no record, each named on notes (the first LOG_SKIP_NOTES_MAX).
    unsigned long skipped() const { return skipped_; }
    // Where the record next() gave last stands: its log (as given), its line
    // there, and its chain among the log's chains().
    std::size_t last_log() const { return handed_; }
    unsigned long last_line() const;
    std::size_t last_chain() const;
    // Each log's chains, one per station, in the order the logs were given,
    // checked on the way:
    // complete once next() has given null.
    std::vector<std::vector<station_chain>> chains() const;

private:
    struct source;
    bool advance(source &log);
    void note_skipped(const source &log, const char *why);

    std::FILE *notes_;
    std::vector<std::unique_ptr<source>> sources_;
    // Indexes of sources with a record waiting, as a heap by (time, index).
    std::vector<std::size_t> heap_;
    // The source whose record was handed out last, to be advanced next.
    std::size_t handed_ = 0;
    bool handed_any_ = false;
    unsigned long skipped_ = 0;
};
