#include "audit/station_chains.h"

#include <cerrno>
#include <cstring>

#include "audit/log_stream.h"

station_chains::station_chains(const char *wanted_head) : wanted_head_(wanted_head)
{
    chains_.push_back(chain{"", std::make_unique<chain_checker>(wanted_head_)});
}

// A station not met before starts a chain of its own, unless its record
// links to the last record of a chain already met: a station's own log
// whose --station changed between runs is one chain under two names.
station_chains::chain &station_chains::chain_of(const log_record &record)
{
    const auto known = index_.find(record.station);
    if (known != index_.end()) {
        current_ = known->second;
        return chains_[current_];
    }
    if (!first_named_) {
        first_named_ = true;
        chains_[0].station = record.station;
        current_ = 0;
    } else if (const std::size_t linked = chain_ending_at(record.prev); linked < chains_.size()) {
        chains_[linked].station += std::string(", ") + record.station;
        current_ = linked;
    } else {
        chains_.push_back(chain{record.station, std::make_unique<chain_checker>(wanted_head_)});
        current_ = chains_.size() - 1;
    }
    index_.emplace(record.station, current_);
    return chains_[current_];
}

std::size_t station_chains::chain_ending_at(const char *prev) const
{
    for (std::size_t i = 0; prev[0] != '\0' && i < chains_.size(); i++) {
        const chain_verdict &verdict = chains_[i].checker->verdict();
        if (verdict.has_head && std::strcmp(verdict.head, prev) == 0)
            return i;
    }
    return chains_.size();
}

void station_chains::add_line(const char *bytes, std::size_t length, bool ended_by_line_feed,
                              const log_record *record, const char *why)
{
    line_++;
    const bool chained = ended_by_line_feed && record && record->seq != 0;
    chain &to = chained ? chain_of(*record) : chains_[current_];
    to.checker->add_line_at(line_, bytes, length, ended_by_line_feed, record, why);
}

void station_chains::finish()
{
    for (chain &each : chains_)
        each.checker->finish();
}

std::vector<station_chain> station_chains::verdicts() const
{
    std::vector<station_chain> verdicts;
    for (const chain &each : chains_)
        verdicts.push_back(station_chain{each.station, each.checker->verdict()});
    return verdicts;
}

bool head_found_in(const std::vector<station_chain> &chains)
{
    for (const station_chain &chain : chains) {
        if (chain.verdict.head_found)
            return true;
    }
    return false;
}

bool verify_log(const char *path, const char *wanted_head, std::vector<station_chain> &chains, std::FILE *notes)
{
    chains.clear();
    std::FILE *file = std::fopen(path, "rb");
    if (!file) {
        std::fprintf(notes, "torvactl: cannot open the log %s: %s\n", path, std::strerror(errno));
        return false;
    }
    station_chains checker(wanted_head);
    log_line_reader reader(file);
    // One record at a time, reused: a million of them come through here.
    log_record record;
    const char *line;
    std::size_t length;
    bool too_long;
    while (reader.next(line, length, too_long)) {
        if (too_long) {
            checker.add_line(nullptr, 0, true, nullptr, "longer than any record");
            continue;
        }
        const char *why = parse_log_record(line, length, record);
        checker.add_line(reader.raw_line(), reader.raw_length(), reader.ended_by_line_feed(), why ? nullptr : &record,
                         why);
    }
    const bool read = !std::ferror(file);
    std::fclose(file);
    checker.finish();
    chains = checker.verdicts();
    bool hash_failed = false;
    for (const station_chain &chain : chains)
        hash_failed = hash_failed || chain.verdict.hash_failed;
    if (!read)
        std::fprintf(notes, "torvactl: cannot read the log %s to its end\n", path);
    else if (hash_failed)
        std::fprintf(notes, "torvactl: cannot hash the lines of %s: the system's SHA-256 failed\n", path);
    return read && !hash_failed;
}
