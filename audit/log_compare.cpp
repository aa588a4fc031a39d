/*
 * Compares a station's log with the central log in passes over the files. run reads the station
 * log into one entry per chained record: a station number, the seq and the SHA-256 of the line. It
 * sorts the entries by station and seq, then reads the central log and marks each entry found or
 * differing by comparing line hashes, after which counts holds the tallies. for_each_unmatched
 * needs a successful run first: it reads the station log again from the same path, rehashes its
 * lines to tell apart entries that share a station and seq, and marks each entry reported as it
 * hands it over.
 */
#include "audit/log_compare.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "audit/log_stream.h"

namespace {

// A log opened for a pass over it, closed whatever happens.
class log_file {
public:
    // The file is opened here; a failure is said on notes at once and leaves get() null, which
    // each caller checks before reading.
    log_file(const char *path, std::FILE *notes) : path_(path), file_(std::fopen(path, "rb"))
    {
        if (!file_)
            std::fprintf(notes, "torvactl: cannot open the log %s: %s\n", path, std::strerror(errno));
    }
    ~log_file()
    {
        if (file_)
            std::fclose(file_);
    }
    // Not copyable, so only one object ever closes the file.
    log_file(const log_file &) = delete;
    log_file &operator=(const log_file &) = delete;

    std::FILE *get() const { return file_; }
    // After the pass: false, said on notes, when it stopped short of the end.
    bool read_whole(std::FILE *notes) const
    {
        // Only a read error counts; a pass that stopped at end of file reads as whole, so this is
        // asked only after the reader's loop has ended.
        if (!std::ferror(file_))
            return true;
        std::fprintf(notes, "torvactl: cannot read the log %s to its end\n", path_);
        return false;
    }

private:
    const char *path_;
    std::FILE *file_;
};

// A line's record when it is a whole line holding a record with a seq: the
// lines a station publishes.
const log_record *chained_record(const log_line_reader &reader, const char *line, std::size_t length, bool too_long,
                                 log_record &record)
{
    // A line cut for length, or with no line feed after it, is not taken even when its bytes
    // parse; seq 0 means a record written before chaining.
    if (too_long || !reader.ended_by_line_feed() || parse_log_record(line, length, record) != nullptr)
        return nullptr;
    return record.seq > 0 ? &record : nullptr;
}

bool hash_line(const char *line, std::size_t length, unsigned char (&digest)[SHA256_SIZE], const char *path,
               std::FILE *notes)
{
    // A failure stops the caller's whole pass rather than let it compare a digest that was never
    // filled.
    if (platform_sha256(line, length, digest))
        return true;
    std::fprintf(notes, "torvactl: cannot hash the lines of %s: the system's SHA-256 failed\n", path);
    return false;
}

} // namespace

bool central_comparison::comes_before(const entry &a, const entry &b)
{
    // Station numbers follow first appearance in the station log: with "bay2" first (0) and "bay1"
    // next (1), every bay2 entry sorts before every bay1 one; equal_range needs only this
    // grouping.
    return a.station != b.station ? a.station < b.station : a.seq < b.seq;
}

bool central_comparison::station_number(const log_record &record, std::uint32_t &number) const
{
    const auto found = station_numbers_.find(record.station);
    if (found == station_numbers_.end())
        return false;
    number = found->second;
    return true;
}

std::pair<std::deque<central_comparison::entry>::iterator, std::deque<central_comparison::entry>::iterator>
central_comparison::entries_of(std::uint32_t station, std::uint64_t seq)
{
    // comes_before reads only station and seq, so the key's zeroed digest and state do not matter;
    // the range is empty for no such record and longer than one when the station log repeats a
    // station and seq.
    entry key{};
    key.station = station;
    key.seq = seq;
    return std::equal_range(entries_.begin(), entries_.end(), key, comes_before);
}

bool central_comparison::read_station_log(std::FILE *file, std::FILE *notes)
{
    log_line_reader reader(file);
    log_record record;
    const char *line;
    std::size_t length;
    bool too_long;
    while (reader.next(line, length, too_long)) {
        if (!chained_record(reader, line, length, too_long, record)) {
            // Counted but not kept, as such a line cannot be looked up in the central log.
            counts_.not_compared++;
            continue;
        }
        // A new name gets size() before its push_back: the first name 0, the second 1; try_emplace
        // leaves a known name's number alone.
        const auto named = station_numbers_.try_emplace(record.station, static_cast<std::uint32_t>(station_names_.size()));
        if (named.second)
            station_names_.push_back(record.station);
        entry added{};
        added.seq = record.seq;
        added.station = named.first->second;
        added.state = NOT_SEEN;
        // The hash covers exactly the length bytes the reader gave, so a central line differing by
        // one byte does not match.
        if (!hash_line(line, length, added.digest, station_log_, notes))
            return false;
        entries_.push_back(added);
    }
    // In order as the station wrote them, unless the log was altered; sorted
    // in place, as a stable sort would take a copy of them all.
    if (!std::is_sorted(entries_.begin(), entries_.end(), comes_before))
        std::sort(entries_.begin(), entries_.end(), comes_before);
    counts_.records = entries_.size();
    counts_.stations = station_names_.size();
    return true;
}

bool central_comparison::read_central_log(std::FILE *file, std::FILE *notes)
{
    log_line_reader reader(file);
    log_record record;
    const char *line;
    std::size_t length;
    bool too_long;
    while (reader.next(line, length, too_long)) {
        std::uint32_t station = 0;
        // Central lines of stations the station log never names are skipped and counted nowhere.
        if (!chained_record(reader, line, length, too_long, record) || !station_number(record, station))
            continue;
        const auto range = entries_of(station, record.seq);
        // The line is hashed at most once, and not at all when every entry of its station and seq
        // is already found.
        bool hashed = false;
        unsigned char digest[SHA256_SIZE];
        for (auto at = range.first; at != range.second; ++at) {
            if (at->state == FOUND)
                continue;
            if (!hashed && !hash_line(line, length, digest, central_log_, notes))
                return false;
            hashed = true;
            // An exact match wins even after a differing line, turning DIFFERS into FOUND; one
            // central line can mark several identical duplicates found.
            if (std::memcmp(digest, at->digest, SHA256_SIZE) == 0) {
                at->state = FOUND;
            } else if (at->state == NOT_SEEN) {
                at->state = DIFFERS;
                differing_lines_.emplace(static_cast<std::size_t>(at - entries_.begin()), reader.line_number());
            }
        }
    }
    // Tallied after the whole pass, as an entry's state can change more than once during it.
    for (const entry &each : entries_) {
        counts_.found += each.state == FOUND;
        counts_.differing += each.state == DIFFERS;
        counts_.missing += each.state == NOT_SEEN;
    }
    return true;
}

bool central_comparison::run(const char *station_log, const char *central_log, std::FILE *notes)
{
    station_log_ = station_log;
    central_log_ = central_log;
    {
        const log_file file(station_log, notes);
        if (!file.get() || !read_station_log(file.get(), notes) || !file.read_whole(notes))
            return false;
    }
    const log_file file(central_log, notes);
    return file.get() && read_central_log(file.get(), notes) && file.read_whole(notes);
}

bool central_comparison::for_each_unmatched(const std::function<void(const unmatched_record &)> &each,
                                            std::FILE *notes)
{
    // With nothing missing or differing, the station log is not read again.
    if (counts_.missing + counts_.differing == 0)
        return true;
    const log_file file(station_log_, notes);
    if (!file.get())
        return false;
    log_line_reader reader(file.get());
    log_record record;
    const char *line;
    std::size_t length;
    bool too_long;
    while (reader.next(line, length, too_long)) {
        std::uint32_t station = 0;
        if (!chained_record(reader, line, length, too_long, record) || !station_number(record, station))
            continue;
        const auto range = entries_of(station, record.seq);
        unsigned char digest[SHA256_SIZE];
        // all_of is true on an empty range, so a line with no entry is skipped as well.
        if (std::all_of(range.first, range.second, [](const entry &e) { return e.state == FOUND || e.state == REPORTED; }))
            continue;
        if (!hash_line(line, length, digest, station_log_, notes))
            return false;
        // The line takes the first unreported entry with its own hash, so two identical duplicate
        // lines are reported once each, in turn.
        for (auto at = range.first; at != range.second; ++at) {
            if ((at->state != NOT_SEEN && at->state != DIFFERS) || std::memcmp(digest, at->digest, SHA256_SIZE) != 0)
                continue;
            unmatched_record unmatched{record_id(reader.line_number(), record), record.station, at->state == DIFFERS,
                                       0};
            // Every DIFFERS entry got its index in differing_lines_ when its state was set, so
            // operator[] finds a value; central_line stays 0 for a missing record.
            if (unmatched.differs)
                unmatched.central_line = differing_lines_[static_cast<std::size_t>(at - entries_.begin())];
            // Marked before calling each, so this entry is not handed over again in this pass or a
            // later call.
            at->state = REPORTED;
            each(unmatched);
            break;
        }
    }
    return file.read_whole(notes);
}
