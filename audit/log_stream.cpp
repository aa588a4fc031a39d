/*
 * Reads audit logs line by line through one fixed buffer per log and merges several logs into one
 * stream of records ordered by time. log_line_reader keeps a window start_..end_ in a buffer of
 * LOG_LINE_MAX plus READ_CHUNK bytes, sliding the unread rest to the front before each read, and
 * throws away any line longer than LOG_LINE_MAX up to its line feed. merged_logs owns one source
 * per log, holding its file, reader, current record and station_chains. advance parses lines until
 * one is a record, passing every line, record or not, to that log's chains. next keeps a heap of
 * source indexes and advances only the source it handed out last.
 */
#include "audit/log_stream.h"

#include "audit/disk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

const std::size_t READ_CHUNK = 256 * 1024;

} // namespace

// Only a regular file or a missing path passes; every other kind is named on notes and refused.
bool log_is_readable_file(const char *path, std::FILE *notes)
{
    const char *kind = nullptr;
    switch (console_path_kind_of(path)) {
    case PATH_FILE:
    case PATH_MISSING:
        // A missing log is said by the open that follows, with its reason.
        return true;
    case PATH_FOLDER:
        kind = "a folder";
        break;
    case PATH_OTHER:
        kind = "a pipe or a socket";
        break;
    // Any kind not matched above is reported as a device.
    default:
        kind = "a device";
        break;
    }
    std::fprintf(notes, "torvactl: cannot read the log %s: it is %s, not a file\n", path, kind);
    return false;
}

// Not zeroed: every byte is read into before it is looked at, and a report
// over many small logs would otherwise clear 320 KiB for each.
log_line_reader::log_line_reader(std::FILE *file)
    : file_(file), buffer_(new char[LOG_LINE_MAX + READ_CHUNK]), capacity_(LOG_LINE_MAX + READ_CHUNK)
{
}

// Moves what is left to the front and reads after it; false when nothing came.
bool log_line_reader::fill()
{
    // Once a read brought nothing, no further fread is tried.
    if (at_eof_)
        return false;
    // next calls fill only with at most LOG_LINE_MAX bytes waiting, so after this move at least
    // READ_CHUNK bytes are free to read into.
    if (start_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    const std::size_t got = std::fread(buffer_.get() + end_, 1, capacity_ - end_, file_);
    end_ += got;
    if (got == 0)
        at_eof_ = true;
    return got > 0;
}

// The line runs from begin for length bytes; a CR before the LF goes too.
static void take_line(const char *begin, std::size_t length, const char *&line, std::size_t &line_length)
{
    line = begin;
    // For example "ok\r" with length 3 gives a line of length 2.
    line_length = length > 0 && begin[length - 1] == '\r' ? length - 1 : length;
}

// Reads past the end of an over-long line; what follows it stays buffered.
void log_line_reader::skip_rest_of_line()
{
    // It is called only when the buffer holds no line feed, so every buffered byte belongs to the
    // long line and can be dropped.
    start_ = end_ = 0;
    for (;;) {
        const std::size_t got = std::fread(buffer_.get(), 1, capacity_, file_);
        if (got == 0) {
            at_eof_ = true;
            return;
        }
        const void *newline = std::memchr(buffer_.get(), '\n', got);
        if (newline) {
            // For example a line feed at offset 10 of 300 bytes read leaves start_ at 11 and end_
            // at 300, the next line's bytes.
            start_ = static_cast<std::size_t>(static_cast<const char *>(newline) - buffer_.get()) + 1;
            end_ = got;
            return;
        }
    }
}

// Each pass looks for a line feed in the waiting bytes; failing that, it either drops an over-long
// line or reads more and looks again.
bool log_line_reader::next(const char *&line, std::size_t &length, bool &too_long)
{
    too_long = false;
    raw_length_ = 0;
    ended_by_line_feed_ = false;
    for (;;) {
        const char *begin = buffer_.get() + start_;
        const std::size_t waiting = end_ - start_;
        const char *newline = static_cast<const char *>(std::memchr(begin, '\n', waiting));
        if (newline) {
            const std::size_t whole = static_cast<std::size_t>(newline - begin);
            // The line feed can lie past LOG_LINE_MAX, since up to LOG_LINE_MAX plus READ_CHUNK
            // bytes wait; such a line is handed back empty, with no raw bytes.
            too_long = whole > LOG_LINE_MAX;
            take_line(begin, too_long ? 0 : whole, line, length);
            raw_ = begin;
            raw_length_ = too_long ? 0 : whole + 1;
            ended_by_line_feed_ = !too_long;
            start_ += whole + 1;
            line_number_++;
            return true;
        }
        // No line feed yet and more than LOG_LINE_MAX bytes waiting: the line can no longer fit,
        // so the rest of it is read past; raw_length_ stays 0 from the reset above.
        if (waiting > LOG_LINE_MAX) {
            too_long = true;
            skip_rest_of_line();
            line = buffer_.get();
            length = 0;
            line_number_++;
            return true;
        }
        // fill fails only at the end of the file; bytes still waiting then form a last line.
        if (!fill()) {
            if (waiting == 0)
                return false;
            // The last line, without a line end: torn, or written by hand.
            begin = buffer_.get() + start_;
            take_line(begin, waiting, line, length);
            raw_ = begin;
            raw_length_ = waiting;
            // Nothing is left waiting, so the next call returns false.
            start_ = end_;
            line_number_++;
            return true;
        }
    }
}

// One log's state; record is the log's current record, the one its index stands for in the heap.
struct merged_logs::source {
    const char *path;
    std::FILE *file;
    log_line_reader reader;
    log_record record;
    station_chains chain;

    source(const char *log_path, std::FILE *opened) : path(log_path), file(opened), reader(opened) {}
};

merged_logs::merged_logs(std::FILE *notes) : notes_(notes) {}

merged_logs::~merged_logs()
{
    // A source is added only after its fopen succeeded, so each file closed here is open.
    for (const auto &log : sources_)
        std::fclose(log->file);
}

// Stops at the first log that fails; logs opened before it stay in sources_ and are closed by the
// destructor.
bool merged_logs::open(const std::vector<const char *> &paths)
{
    for (const char *path : paths) {
        if (!log_is_readable_file(path, notes_))
            return false;
        std::FILE *file = std::fopen(path, "rb");
        if (!file) {
            if (notes_)
                std::fprintf(notes_, "torvactl: cannot open the log %s: %s\n", path, std::strerror(errno));
            return false;
        }
        sources_.push_back(std::make_unique<source>(path, file));
    }
    return true;
}

unsigned long merged_logs::last_line() const
{
    // advance stops right after the record's line, so the reader's line number is that record's
    // line.
    return sources_[handed_]->reader.line_number();
}

std::size_t merged_logs::last_chain() const
{
    return sources_[handed_]->chain.last_chain();
}

void merged_logs::note_skipped(const source &log, const char *why)
{
    // Every skip is counted; with LOG_SKIP_NOTES_MAX of 100, the 100th line is named and then the
    // notice printed once, and from the 101st on lines are only counted.
    skipped_++;
    if (!notes_)
        return;
    if (skipped_ <= LOG_SKIP_NOTES_MAX)
        std::fprintf(notes_, "torvactl: %s:%lu: skipped, %s\n", log.path, log.reader.line_number(), why);
    if (skipped_ == LOG_SKIP_NOTES_MAX)
        std::fprintf(notes_, "torvactl: further lines that are no record are counted, not named\n");
}

// Reads the log's next record; false at its end.
bool merged_logs::advance(source &log)
{
    const char *line;
    std::size_t length;
    bool too_long;
    while (log.reader.next(line, length, too_long)) {
        // parse_log_record gives null for a record, otherwise the reason it is none; an over-long
        // line is given its reason without parsing.
        const char *why = too_long ? "longer than any record" : parse_log_record(line, length, log.record);
        // Every line goes to the chains, records or not, so the chains check the whole file; an
        // over-long line is passed as ended by a line feed.
        log.chain.add_line(log.reader.raw_line(), log.reader.raw_length(), too_long || log.reader.ended_by_line_feed(),
                           why ? nullptr : &log.record, why);
        if (!why)
            return true;
        note_skipped(log, why);
    }
    // Reached once per log, at its end, so each log's chains are finished once.
    log.chain.finish();
    // Records read before a read error still count.
    if (std::ferror(log.file) && notes_)
        std::fprintf(notes_, "torvactl: %s: read error, the rest of the log is not counted\n", log.path);
    return false;
}

std::vector<std::vector<station_chain>> merged_logs::chains() const
{
    std::vector<std::vector<station_chain>> verdicts;
    for (const auto &log : sources_)
        verdicts.push_back(log->chain.verdicts());
    return verdicts;
}

const log_record *merged_logs::next()
{
    // Inverted on purpose: the std heap keeps the greatest on top, so calling the later record
    // greater puts the earliest on top, and among equal times the lowest index; logs 0 and 2 both
    // at time 100 give log 0 first.
    const auto later = [this](std::size_t a, std::size_t b) {
        const std::int64_t time_a = sources_[a]->record.time;
        const std::int64_t time_b = sources_[b]->record.time;
        return time_a != time_b ? time_a > time_b : a > b;
    };
    // The first call reads every log's first record and builds the heap from all of them at once.
    if (!handed_any_) {
        for (std::size_t i = 0; i < sources_.size(); i++) {
            if (advance(*sources_[i]))
                heap_.push_back(i);
        }
        std::make_heap(heap_.begin(), heap_.end(), later);
        handed_any_ = true;
    } else if (advance(*sources_[handed_])) {
        heap_.push_back(handed_);
        std::push_heap(heap_.begin(), heap_.end(), later);
    }
    if (heap_.empty())
        return nullptr;
    // pop_heap moves the earliest entry to the back, where it is taken off.
    std::pop_heap(heap_.begin(), heap_.end(), later);
    handed_ = heap_.back();
    heap_.pop_back();
    return &sources_[handed_]->record;
}
