// What the collector has written: each station's seqs, so a record the
// broker delivers again is written once. A station's chain mostly arrives in
// order, so each keeps the seq up to which it is whole and a set of the
// seqs above it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <unordered_map>

class seen_records {
public:
    // True when station's seq was not seen yet; it is seen from now on.
    bool add(const std::string &station, std::uint64_t seq);
    bool contains(const std::string &station, std::uint64_t seq) const;

private:
    struct chain {
        std::uint64_t whole_to = 0;
        std::set<std::uint64_t> above;
    };
    std::unordered_map<std::string, chain> chains_;
};

// Every record with a station and a seq in the log, read from its start;
// returns how many there were.
unsigned long load_seen(std::FILE *log, seen_records &seen);

// Why a delivered payload is no record to collect, or null when it is one
// (station and seq filled in): it must be one JSON record on one line with
// a station and a seq.
const char *collectable_record(const char *payload, std::size_t length, std::string &station,
                               std::uint64_t &seq);
