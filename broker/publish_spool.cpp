#include "broker/publish_spool.h"

#include <charconv>
#include <cstring>

#include "audit/disk.h"
#include "audit/log_record.h"
#include "audit/log_stream.h"

namespace {

enum { READ_CHUNK = 64 * 1024 };

} // namespace

record_spool::~record_spool()
{
    if (file_)
        std::fclose(file_);
}

bool record_spool::open(const char *log_path)
{
    file_ = std::fopen(log_path, "rb");
    return file_ != nullptr;
}

bool record_spool::fill()
{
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
            if (buffer_.size() > LOG_LINE_MAX) {
                // No record is this long: drop it up to its end.
                buffer_start_ += static_cast<long long>(buffer_.size());
                buffer_.clear();
                skipping_ = true;
            }
            if (!fill())
                return false;
            continue;
        }
        const long long start = buffer_start_;
        std::size_t length = feed;
        if (length > 0 && buffer_[length - 1] == '\r')
            length--;
        const bool was_skipping = skipping_;
        skipping_ = false;
        bool is_record = !was_skipping && length <= LOG_LINE_MAX &&
                         parse_log_record(buffer_.data(), length, parsed_) == nullptr && parsed_.seq != 0;
        if (is_record) {
            record.line.assign(buffer_, 0, length);
            record.seq = parsed_.seq;
            record.start = start;
            record.end = start + static_cast<long long>(feed) + 1;
        }
        buffer_start_ += static_cast<long long>(feed) + 1;
        buffer_.erase(0, feed + 1);
        if (is_record)
            return true;
    }
}

void record_spool::rewind(long long offset)
{
    buffer_.clear();
    buffer_start_ = offset;
    skipping_ = false;
}

long long record_spool::start_after(std::uint64_t published, std::uint64_t &last_seq)
{
    rewind(0);
    last_seq = 0;
    long long resume = 0;
    spooled_record record;
    while (next(record)) {
        last_seq = record.seq;
        if (record.seq <= published)
            resume = record.end;
    }
    rewind(resume);
    return resume;
}

std::string published_path_of(const char *log_path)
{
    return std::string(log_path) + ".published";
}

bool read_published(const std::string &path, std::uint64_t &seq)
{
    seq = 0;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return true;
    char text[32] = "";
    const std::size_t got = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    std::size_t length = got;
    if (length > 0 && text[length - 1] == '\n')
        length--;
    const auto parsed = std::from_chars(text, text + length, seq);
    if (length == 0 || parsed.ec != std::errc() || parsed.ptr != text + length) {
        seq = 0;
        return false;
    }
    return true;
}

bool write_published(const std::string &path, std::uint64_t seq)
{
    const std::string temporary = path + ".tmp";
    std::FILE *file = std::fopen(temporary.c_str(), "wb");
    if (!file)
        return false;
    std::fprintf(file, "%llu\n", static_cast<unsigned long long>(seq));
    const bool synced = !std::ferror(file) && console_sync_file(file);
    if (std::fclose(file) != 0 || !synced)
        return false;
    return std::rename(temporary.c_str(), path.c_str()) == 0 && console_sync_folder_of(path.c_str());
}
