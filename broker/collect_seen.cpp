#include "broker/collect_seen.h"

#include <cstring>

#include "audit/log_record.h"
#include "audit/log_stream.h"

bool seen_records::add(const std::string &station, std::uint64_t seq)
{
    chain &known = chains_[station];
    if (seq <= known.whole_to || !known.above.insert(seq).second)
        return false;
    while (!known.above.empty() && *known.above.begin() == known.whole_to + 1) {
        known.whole_to++;
        known.above.erase(known.above.begin());
    }
    return true;
}

bool seen_records::contains(const std::string &station, std::uint64_t seq) const
{
    const auto known = chains_.find(station);
    return known != chains_.end() && (seq <= known->second.whole_to || known->second.above.count(seq) > 0);
}

unsigned long load_seen(std::FILE *log, seen_records &seen)
{
    log_record record;
    log_line_reader reader(log);
    const char *line;
    std::size_t length;
    bool too_long;
    unsigned long records = 0;
    while (reader.next(line, length, too_long)) {
        if (!too_long && parse_log_record(line, length, record) == nullptr && record.seq != 0 &&
            record.station[0] != '\0') {
            seen.add(record.station, record.seq);
            records++;
        }
    }
    return records;
}

const char *collectable_record(const char *payload, std::size_t length, std::string &station, std::uint64_t &seq)
{
    log_record record;
    if (length > LOG_LINE_MAX)
        return "longer than any record";
    // The payload becomes one line of the log as it is.
    if (std::memchr(payload, '\n', length) || std::memchr(payload, '\r', length) ||
        std::memchr(payload, '\0', length))
        return "holds a line end or a NUL";
    if (const char *why = parse_log_record(payload, length, record))
        return why;
    if (record.seq == 0)
        return "no \"seq\"";
    if (record.station[0] == '\0')
        return "no \"station\"";
    station = record.station;
    seq = record.seq;
    return nullptr;
}
