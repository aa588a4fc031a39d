/*
 * Splits one log's lines into chains and checks each with a chain_checker of its own. add_line
 * routes a record through heads_, which maps each chain's last record hash to that chain, to the
 * chain its prev names; a record with seq 1 and no prev starts a chain, and any other goes to its
 * station's latest chain. Lines that are no chained record go to the chain the line before went
 * to. verify_log drives this over one file with log_line_reader.
 */
#include "audit/station_chains.h"

#include <cerrno>
#include <cstring>

#include "audit/log_stream.h"

station_chains::station_chains(const char *wanted_head) : wanted_head_(wanted_head)
{
    // Chain 0 exists from the start, unnamed, so lines before any record have a chain; the first
    // chain started takes it over.
    chains_.push_back(chain{"", std::make_unique<chain_checker>(wanted_head_), 0, 0});
}

std::size_t station_chains::start_chain(const char *station)
{
    // Numbers count per station: the second chain started under one station gets 2.
    const unsigned number = ++counts_[station];
    if (!first_named_) {
        first_named_ = true;
        chains_[0].station = station;
        chains_[0].number = number;
    } else {
        chains_.push_back(chain{station, std::make_unique<chain_checker>(wanted_head_), number, 0});
    }
    latest_[station] = chains_.size() - 1;
    return chains_.size() - 1;
}

// A record that follows a chain's last record goes to that chain, even under
// another station's name: a station's own log whose --station changed
// between runs is one chain under two names.
station_chains::chain &station_chains::chain_of(const log_record &record)
{
    const std::size_t linked = chain_ending_at(record.prev);
    if (linked < chains_.size()) {
        chain &to = chains_[linked];
        // A name is appended only when that station has no chain yet; a station already known
        // keeps its own chains.
        if (to.station != record.station && latest_.find(record.station) == latest_.end()) {
            to.station += std::string(", ") + record.station;
            latest_[record.station] = linked;
        }
        current_ = linked;
    } else if (record.seq == 1 && record.prev[0] == '\0') {
        current_ = start_chain(record.station);
    } else {
        const auto latest = latest_.find(record.station);
        current_ = latest != latest_.end() ? latest->second : start_chain(record.station);
    }
    // Set once, at the first record routed here; line_ already counts this line.
    if (chains_[current_].first_line == 0)
        chains_[current_].first_line = line_;
    return chains_[current_];
}

std::size_t station_chains::chain_ending_at(const char *prev) const
{
    // An empty prev never matches, so a chain's first record cannot join another chain through it.
    const auto found = prev[0] != '\0' ? heads_.find(prev) : heads_.end();
    return found != heads_.end() ? found->second : chains_.size();
}

void station_chains::add_line(const char *bytes, std::size_t length, bool ended_by_line_feed,
                              const log_record *record, const char *why)
{
    line_++;
    // Only a parsed record ended by a line feed and with a seq is routed by its fields; anything
    // else follows current_.
    const bool chained = ended_by_line_feed && record && record->seq != 0;
    chain &to = chained ? chain_of(*record) : chains_[current_];
    const chain_verdict &verdict = to.checker->verdict();
    // The chain's old head is removed before the checker takes the line and its new head entered
    // after, so heads_ keys only chains' current last records.
    if (chained && verdict.has_head)
        heads_.erase(verdict.head);
    to.checker->add_line_at(line_, bytes, length, ended_by_line_feed, record, why);
    if (chained && verdict.has_head)
        heads_[verdict.head] = current_;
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
        verdicts.push_back(station_chain{each.station, each.number, each.first_line, each.checker->verdict()});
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

// Checks one file on its own; over-long lines are passed as ended by a line feed, as merged_logs
// does.
bool verify_log(const char *path, const char *wanted_head, std::vector<station_chain> &chains, std::FILE *notes)
{
    chains.clear();
    if (!log_is_readable_file(path, notes))
        return false;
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
    // ferror is asked before fclose, after which the file can no longer be asked.
    const bool read = !std::ferror(file);
    std::fclose(file);
    checker.finish();
    chains = checker.verdicts();
    bool hash_failed = false;
    // A hash failure in any chain fails the whole log.
    for (const station_chain &chain : chains)
        hash_failed = hash_failed || chain.verdict.hash_failed;
    if (!read)
        std::fprintf(notes, "torvactl: cannot read the log %s to its end\n", path);
    else if (hash_failed)
        std::fprintf(notes, "torvactl: cannot hash the lines of %s: the system's SHA-256 failed\n", path);
    // A read failure is said in preference to a hash failure; either makes the result false.
    return read && !hash_failed;
}
