// A station's own log against the plant's central log: is every record the
// station wrote in the central log, byte for byte? A record is known by its
// station and seq; the central log holds it when one of its lines has the
// same bytes, and holds another text of it when a line of the same station
// and seq differs. Only the SHA-256 of each of the station's record lines is
// kept, never the lines, so a central log of a million records takes a pass
// over each log and about 50 bytes a station record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "audit/log_chain.h"

// A record of the station's log that the central log does not hold whole.
struct unmatched_record {
    chain_record_id id;
    std::string station;
    // The central log holds the record's station and seq in other bytes, first
    // at central_line; else it has no such record at all.
    bool differs;
    unsigned long central_line;
};

struct central_counts {
    // The station log's chained records, and how many the central log holds.
    std::uint64_t records = 0;
    std::uint64_t found = 0;
    std::uint64_t missing = 0;
    std::uint64_t differing = 0;
    // Lines of the station log that are no chained record (written before
    // records were chained, torn, no record): never published, not compared.
    unsigned long not_compared = 0;
    // How many station names the station log's records carry (a station
    // renamed between runs carries two).
    std::size_t stations = 0;
};

class central_comparison {
public:
    // Reads the station's log, then the central log. False when either cannot
    // be read or hashed (said on notes).
    bool run(const char *station_log, const char *central_log, std::FILE *notes);
    const central_counts &counts() const { return counts_; }
    // Each record of the station's log that the central log does not hold
    // whole, in the station log's order, read from it again. False when it
    // cannot be read again (said on notes).
    bool for_each_unmatched(const std::function<void(const unmatched_record &)> &each, std::FILE *notes);

private:
    enum entry_state : std::uint8_t { NOT_SEEN, DIFFERS, FOUND, REPORTED };
    struct entry {
        std::uint64_t seq;
        std::uint32_t station;
        entry_state state;
        unsigned char digest[SHA256_SIZE];
    };

    // By station, then seq.
    static bool comes_before(const entry &a, const entry &b);
    bool read_station_log(std::FILE *file, std::FILE *notes);
    bool read_central_log(std::FILE *file, std::FILE *notes);
    // The entries of a station (by number) and seq, as a range.
    std::pair<std::deque<entry>::iterator, std::deque<entry>::iterator> entries_of(std::uint32_t station,
                                                                                  std::uint64_t seq);
    // The number of the record's station, or false for one the station log does not name.
    bool station_number(const log_record &record, std::uint32_t &number) const;

    const char *station_log_ = nullptr;
    const char *central_log_ = nullptr;
    central_counts counts_;
    std::vector<std::string> station_names_;
    std::unordered_map<std::string, std::uint32_t> station_numbers_;
    // Sorted by station and seq. A block at a time, as a million of them
    // would need two copies at once in a vector's doubling.
    std::deque<entry> entries_;
    // Where the central log first holds another text of an entry, by its index.
    std::unordered_map<std::size_t, unsigned long> differing_lines_;
};
