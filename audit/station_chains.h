// A log's chains kept apart. A station's own log holds one chain; a log
// collected from a plant's broker holds one per station, or several for a
// station that started a new log (its old one archived), their records
// interleaved as they arrived, each keeping its own seq and prev. A record
// goes to the chain whose last record its prev names; a first record (seq 1,
// prev null) starts a chain; any other goes to its station's latest chain,
// where it shows as the break it is. Each chain has a chain_checker of its
// own, so every chain is checked as its station wrote it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "audit/log_chain.h"

struct station_chain {
    // The records' station; "" when they name none (a log from before
    // stations were named). A chain whose station was renamed between runs
    // names each, in turn: "bay 4, bay 5".
    std::string station;
    // Which of its station's chains, from 1, in the order of their first
    // records, and the line of its first record (0: none).
    unsigned number;
    unsigned long first_line;
    chain_verdict verdict;
};

class station_chains {
public:
    // wanted_head: a head to look for among every chain's record lines, or null.
    explicit station_chains(const char *wanted_head = nullptr);

    // Every line of the log, in order, as chain_checker::add_line takes it. A
    // line that is no chained record (torn, no record, one without a seq)
    // goes to the chain of the record before it; those before the first
    // record go to the first chain, as lines before it.
    void add_line(const char *bytes, std::size_t length, bool ended_by_line_feed, const log_record *record,
                  const char *why);
    void finish();
    // One chain per station, in the order of each one's first record; one
    // with no head when the log holds no chained record.
    std::vector<station_chain> verdicts() const;
    // The chain the last line went to, by its place in verdicts().
    std::size_t last_chain() const { return current_; }

private:
    struct chain {
        std::string station;
        std::unique_ptr<chain_checker> checker;
        unsigned number;
        unsigned long first_line;
    };
    chain &chain_of(const log_record &record);
    std::size_t start_chain(const char *station);
    // The chain whose last record line hashes to prev; chains_.size() if none.
    std::size_t chain_ending_at(const char *prev) const;

    const char *wanted_head_;
    unsigned long line_ = 0;
    std::vector<chain> chains_;
    // Each station's latest chain, and how many it has.
    std::unordered_map<std::string, std::size_t> latest_;
    std::unordered_map<std::string, unsigned> counts_;
    // Each chain by the hash of its last record line.
    std::unordered_map<std::string, std::size_t> heads_;
    // The first chain is made before its station is known.
    bool first_named_ = false;
    std::size_t current_ = 0;
};

// Verifies one log: every line, each station's chain on its own. false when
// it cannot be opened or read (said on notes), or hashed.
bool verify_log(const char *path, const char *wanted_head, std::vector<station_chain> &chains, std::FILE *notes);
// Whether the head asked for is a record line of one of the chains.
bool head_found_in(const std::vector<station_chain> &chains);
