// The station's audit log read as the publisher's spool: each whole line
// that is a record with a seq, in the order of the file, from the record
// after the last one the collector confirmed; and LOG.collected, which keeps
// that confirmation across restarts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "audit/log_record.h"
#include "audit/sha256.h"

struct spooled_record {
    // The line as it stands in the log, without its line feed.
    std::string line;
    std::uint64_t seq;
    // Where the line starts and where the next one does.
    long long start;
    long long end;
};

// What the collector says it holds of a station's current chain, as it
// publishes it retained on PREFIX/STATION/collected: {"seq": N, "head":
// "HEX"}, the last record's seq and the SHA-256 of its line with its line
// feed, the head `verify --head` takes. seq 0: nothing.
struct collected_mark {
    std::uint64_t seq;
    char head[SHA256_HEX_SIZE];
};

bool same_mark(const collected_mark &a, const collected_mark &b);
// Null when text is such a message (mark filled in), else why not.
const char *parse_collected(const char *text, std::size_t length, collected_mark &mark);
std::string collected_json(const collected_mark &mark);
// The SHA-256 of a record line as the central log holds it: its bytes and a
// line feed. False when the platform's SHA-256 failed.
bool record_head(const std::string &line, char (&head)[SHA256_HEX_SIZE]);

class record_spool {
public:
    record_spool() = default;
    ~record_spool();
    record_spool(const record_spool &) = delete;
    record_spool &operator=(const record_spool &) = delete;

    // False when the log cannot be opened for reading (errno says why).
    bool open(const char *log_path);
    // Reads the whole log once and places the cursor after the record that
    // mark names when it is this log's (its line at that seq has that head);
    // else at the log's start, found false. last_seq is the log's last seq
    // (0 when it has none). Returns the cursor's offset.
    long long start_after(const collected_mark &mark, bool &found, std::uint64_t &last_seq);
    // The station start_after's last record names ("" for none).
    const std::string &last_station() const { return last_station_; }
    // The next record from the cursor. False when no whole line is left yet:
    // a line still being written is waited for, a line that is no record or
    // has no seq is passed over.
    bool next(spooled_record &record);
    // Reads from offset again (a start of a line given by next()).
    void rewind(long long offset);
    // The record with that seq, read from the log's start; the cursor stays.
    bool find(std::uint64_t seq, spooled_record &record);
    // The record line that starts at start, as next() gave it.
    bool line_at(long long start, long long end, std::string &line);

private:
    bool fill();

    std::FILE *file_ = nullptr;
    std::string buffer_;
    // The file offset of buffer_'s first byte.
    long long buffer_start_ = 0;
    // A line past LOG_LINE_MAX is being thrown away up to its end.
    bool skipping_ = false;
    log_record parsed_;
    std::string last_station_;
};

// "LOG.collected".
std::string collected_path_of(const char *log_path);
// The mark LOG.collected holds. A missing file is seq 0 (nothing confirmed);
// false when it holds anything else (a garbled file), then seq is 0.
bool read_collected(const std::string &path, collected_mark &mark);
// Writes the mark to a file beside it, syncs it, renames it over path and
// syncs the folder, so a power cut leaves the old mark or the new one, whole.
bool write_collected(const std::string &path, const collected_mark &mark);
