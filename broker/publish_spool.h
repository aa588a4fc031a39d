// The station's audit log read as the publisher's spool: each whole line
// that is a record with a seq, in the order of the file, from wherever the
// broker's last acknowledgement left off; and LOG.published, which keeps
// that place across restarts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "audit/log_record.h"

struct spooled_record {
    // The line as it stands in the log, without its line feed.
    std::string line;
    std::uint64_t seq;
    // Where the line starts and where the next one does.
    long long start;
    long long end;
};

class record_spool {
public:
    record_spool() = default;
    ~record_spool();
    record_spool(const record_spool &) = delete;
    record_spool &operator=(const record_spool &) = delete;

    // False when the log cannot be opened for reading (errno says why).
    bool open(const char *log_path);
    // Reads the whole log once and places the cursor after the last record
    // whose seq is at most published; last_seq is the log's last seq (0 when
    // it has none). Returns the cursor's offset.
    long long start_after(std::uint64_t published, std::uint64_t &last_seq);
    // The next record from the cursor. False when no whole line is left yet:
    // a line still being written is waited for, a line that is no record or
    // has no seq is passed over.
    bool next(spooled_record &record);
    // Reads from offset again (a start of a line given by next()).
    void rewind(long long offset);

private:
    bool fill();

    std::FILE *file_ = nullptr;
    std::string buffer_;
    // The file offset of buffer_'s first byte.
    long long buffer_start_ = 0;
    // A line past LOG_LINE_MAX is being thrown away up to its end.
    bool skipping_ = false;
    log_record parsed_;
};

// "LOG.published".
std::string published_path_of(const char *log_path);
// The seq LOG.published holds. A missing file is 0 (nothing acknowledged);
// false when it holds anything but a seq (a garbled file), then seq is 0.
bool read_published(const std::string &path, std::uint64_t &seq);
// Writes seq to a file beside it, syncs it, renames it over path and syncs
// the folder, so a power cut leaves the old seq or the new one, whole.
bool write_published(const std::string &path, std::uint64_t seq);
