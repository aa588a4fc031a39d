/*
 * Reads the station's audit log as a spool of record lines that carry a seq, and keeps the
 * collector's confirmation mark in a small JSON file beside the log. A record_spool holds the open
 * log and a buffer whose first byte lies at buffer_start_. next() takes whole lines from that
 * buffer, refills it in READ_CHUNK pieces and moves buffer_start_ on, so each record carries its
 * byte range in the file. start_after() scans the whole log once to place the cursor; find() and
 * line_at() look back in the log without moving that cursor. The free functions turn a
 * collected_mark into its JSON text and back, and read or write it on disk.
 */
#include "broker/publish_spool.h"

#include <charconv>
#include <cstring>

#include "audit/disk.h"
#include "audit/log_json.h"
#include "audit/log_record.h"
#include "audit/log_stream.h"

namespace {

// COLLECTED_TEXT_MAX bounds what read_collected takes in: a file that fills the whole buffer
// counts as garbled and is not parsed in part.
enum { READ_CHUNK = 64 * 1024, COLLECTED_TEXT_MAX = 256 };

// Only '0'-'9' and 'a'-'f' pass, so heads compare with strcmp byte for byte, and an uppercase
// digest is refused.
bool is_lower_hex(const char *text, std::size_t length)
{
    for (std::size_t i = 0; i < length; i++) {
        if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f')))
            return false;
    }
    return true;
}

} // namespace

// Two marks are the same only when the seq and the NUL-terminated head text both match.
bool same_mark(const collected_mark &a, const collected_mark &b)
{
    return a.seq == b.seq && std::strcmp(a.head, b.head) == 0;
}

const char *parse_collected(const char *text, std::size_t length, collected_mark &mark)
{
    // Starts from a zero mark, and a message without both keys ends zero again.
    mark = collected_mark{};
    json_cursor json(text, length);
    bool has_seq = false, has_head = false, first = true;
    char key[16], number[32], head[SHA256_HEX_SIZE + 1];
    if (!json.take('{'))
        return "not a JSON object";
    // Keys may come in any order. Unknown keys are skipped with skip_value, and a repeated "seq"
    // or "head" overwrites the earlier one.
    while (!json.take('}')) {
        if (!first && !json.take(','))
            return "not a JSON object";
        first = false;
        if (!json.take_string(key, sizeof key) || !json.take(':'))
            return "not a JSON object";
        if (std::strcmp(key, "seq") == 0) {
            // from_chars must use the whole number text and fit a uint64_t: text it stops short
            // of, or a value out of range, is refused. seq 0 is refused as well, since 0 means
            // nothing is confirmed.
            const auto parsed = json.take_number(number, sizeof number)
                                    ? std::from_chars(number, number + std::strlen(number), mark.seq)
                                    : std::from_chars_result{nullptr, std::errc::invalid_argument};
            if (parsed.ec != std::errc() || *parsed.ptr != '\0' || mark.seq == 0)
                return "its \"seq\" is no whole number from 1";
            has_seq = true;
        } else if (std::strcmp(key, "head") == 0) {
            // SHA256_HEX_SIZE counts the terminator, so the head must be exactly SHA256_HEX_SIZE -
            // 1 lowercase hex digits. memcpy then copies those digits and their NUL.
            if (!json.take_string(head, sizeof head) || std::strlen(head) != SHA256_HEX_SIZE - 1 ||
                !is_lower_hex(head, SHA256_HEX_SIZE - 1))
                return "its \"head\" is no SHA-256 in lowercase hex";
            std::memcpy(mark.head, head, sizeof mark.head);
            has_head = true;
        } else if (!json.skip_value(0)) {
            return "not a JSON object";
        }
    }
    // Anything after the closing brace refuses the text. read_collected has already stripped one
    // final line feed.
    if (!json.at_end())
        return "more than one JSON value";
    if (!has_seq || !has_head) {
        mark = collected_mark{};
        return "no \"seq\" and \"head\"";
    }
    return nullptr;
}

std::string collected_json(const collected_mark &mark)
{
    // Gives the shape parse_collected reads back; seq 7 gives {"seq": 7, "head": "..."}.
    // write_collected adds the line feed.
    return "{\"seq\": " + std::to_string(mark.seq) + ", \"head\": \"" + mark.head + "\"}";
}

bool record_head(const std::string &line, char (&head)[SHA256_HEX_SIZE])
{
    // The head covers the line as the central log holds it, with its feed. Without the feed
    // appended, no head would match the collector's.
    const std::string with_feed = line + "\n";
    return sha256_hex(with_feed.data(), with_feed.size(), head);
}

record_spool::~record_spool()
{
    if (file_)
        std::fclose(file_);
}

bool record_spool::open(const char *log_path)
{
    // Binary mode keeps "\r\n" as two bytes, so record offsets are byte offsets that console_seek
    // can return to.
    file_ = std::fopen(log_path, "rb");
    return file_ != nullptr;
}

bool record_spool::fill()
{
    // Seeks to the first byte past the buffer before each read. This lets the cursor follow a
    // rewind and picks up bytes the log has gained since. Returns false when nothing more is there
    // yet.
    const long long end = buffer_start_ + static_cast<long long>(buffer_.size());
    if (!console_seek(file_, end, SEEK_SET))
        return false;
    char chunk[READ_CHUNK];
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, file_);
    buffer_.append(chunk, got);
    return got > 0;
}

bool record_spool::next(spooled_record &record)
{
    for (;;) {
        const std::size_t feed = buffer_.find('\n');
        if (feed == std::string::npos) {
            // With no feed past LOG_LINE_MAX, this line can never be a record. Its bytes are
            // dropped, and skipping_ makes the rest of it, up to its feed, drop too, so the buffer
            // stays near LOG_LINE_MAX + READ_CHUNK.
            if (buffer_.size() > LOG_LINE_MAX) {
                // No record is this long: drop it up to its end.
                buffer_start_ += static_cast<long long>(buffer_.size());
                buffer_.clear();
                skipping_ = true;
            }
            // At the end of the file, a part line stays in buffer_, so a later call finishes it
            // once the writer adds its feed.
            if (!fill())
                return false;
            continue;
        }
        const long long start = buffer_start_;
        std::size_t length = feed;
        // The record loses its '\r' but end counts it: "ab\r\n" starting at 100 gives length 2,
        // end 104.
        if (length > 0 && buffer_[length - 1] == '\r')
            length--;
        const bool was_skipping = skipping_;
        skipping_ = false;
        // The tail of a dropped long line, a line too long, one parse_log_record refuses, or one
        // with seq 0 is consumed but not returned.
        bool is_record = !was_skipping && length <= LOG_LINE_MAX &&
                         parse_log_record(buffer_.data(), length, parsed_) == nullptr && parsed_.seq != 0;
        if (is_record) {
            record.line.assign(buffer_, 0, length);
            record.seq = parsed_.seq;
            record.start = start;
            record.end = start + static_cast<long long>(feed) + 1;
        }
        // Moving on for every line, record or not, keeps buffer_start_ equal to the offset of
        // buffer_[0].
        buffer_start_ += static_cast<long long>(feed) + 1;
        buffer_.erase(0, feed + 1);
        if (is_record)
            return true;
    }
}

void record_spool::rewind(long long offset)
{
    // With the buffer empty, the next fill() seeks straight to offset.
    buffer_.clear();
    buffer_start_ = offset;
    skipping_ = false;
}

long long record_spool::start_after(const collected_mark &mark, bool &found, std::uint64_t &last_seq)
{
    // Reads to the log's end, so last_seq and last_station_ come from its final record. When the
    // mark is not found, resume stays 0 and everything is sent again.
    rewind(0);
    found = false;
    last_seq = 0;
    long long resume = 0;
    spooled_record record;
    char head[SHA256_HEX_SIZE];
    last_station_.clear();
    while (next(record)) {
        last_seq = record.seq;
        last_station_ = parsed_.station;
        // Only the first record with that seq and head counts; a later one with the same seq does
        // not move resume.
        if (!found && mark.seq != 0 && record.seq == mark.seq && record_head(record.line, head) &&
            std::strcmp(head, mark.head) == 0) {
            found = true;
            resume = record.end;
        }
    }
    rewind(resume);
    return resume;
}

bool record_spool::find(std::uint64_t seq, spooled_record &record)
{
    // Keeps the cursor state so the search from 0 leaves next() where it was. The file position
    // moves, but fill() seeks before every read.
    const std::string kept = buffer_;
    const long long kept_start = buffer_start_;
    const bool kept_skipping = skipping_;
    rewind(0);
    bool found = false;
    while (!found && next(record))
        found = record.seq == seq;
    buffer_ = kept;
    buffer_start_ = kept_start;
    skipping_ = kept_skipping;
    return found;
}

bool record_spool::line_at(long long start, long long end, std::string &line)
{
    // Allows LOG_LINE_MAX plus "\r\n". The bytes must end in a feed, which is stripped with any
    // '\r' as next() does.
    if (end <= start || end - start > static_cast<long long>(LOG_LINE_MAX) + 2 ||
        !console_seek(file_, start, SEEK_SET))
        return false;
    line.resize(static_cast<std::size_t>(end - start));
    if (std::fread(&line[0], 1, line.size(), file_) != line.size() || line.back() != '\n')
        return false;
    line.pop_back();
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

std::string collected_path_of(const char *log_path)
{
    return std::string(log_path) + ".collected";
}

bool read_collected(const std::string &path, collected_mark &mark)
{
    mark = collected_mark{};
    std::FILE *file = std::fopen(path.c_str(), "rb");
    // No file is no error: the mark stays zero and the result is true.
    if (!file)
        return true;
    char text[COLLECTED_TEXT_MAX];
    const std::size_t got = std::fread(text, 1, sizeof text, file);
    std::fclose(file);
    std::size_t length = got;
    // Strips the one line feed write_collected puts after the JSON.
    if (length > 0 && text[length - 1] == '\n')
        length--;
    // got equal to the buffer size means the file may be longer, so it is refused rather than cut.
    return got < sizeof text && parse_collected(text, length, mark) == nullptr;
}

bool write_collected(const std::string &path, const collected_mark &mark)
{
    const std::string temporary = path + ".tmp";
    std::FILE *file = std::fopen(temporary.c_str(), "wb");
    if (!file)
        return false;
    const std::string text = collected_json(mark) + "\n";
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool synced = written && console_sync_file(file);
    // fclose is checked too, since buffered bytes may fail to reach the file only there. On any
    // failure, path keeps its old mark.
    if (std::fclose(file) != 0 || !synced)
        return false;
    return std::rename(temporary.c_str(), path.c_str()) == 0 && console_sync_folder_of(path.c_str());
}
