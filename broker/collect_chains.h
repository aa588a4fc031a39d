// What the collector holds of each station: its chains, as the central log
// has them, and the rule by which a delivered record is filed. A record is
// filed under the station its topic names, and only there: it is a copy when
// its bytes are a record held already; else it extends the chain whose last
// record its prev names (its seq that one's plus one), or starts a new chain
// of its station (seq 1, prev null), as a station's new log does after the
// old one was archived. Anything else is refused.
//
// Kept small for a central log of millions of records: per record its place
// in the log and a 64-bit fingerprint of its line; a fingerprint that matches
// is confirmed against the bytes in the log before anything rests on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "audit/log_record.h"
#include "audit/sha256.h"

enum collect_refusal {
    // No record: not one JSON record on one line with a station and a seq.
    REFUSED_NOT_A_RECORD,
    // The record names another station than its topic does.
    REFUSED_OTHER_STATION,
    // Its prev names a record of another station's chain.
    REFUSED_OTHER_CHAIN,
    // Its prev names a record that another record already follows.
    REFUSED_FORK,
    // The record before it is not held, or its seq does not follow it.
    REFUSED_GAP,
    REFUSED_KIND_COUNT,
};

// "not_a_record", "other_station", "other_chain", "fork", "gap": the refused
// file's reasons, and the counts' keys.
extern const char *const REFUSAL_KEYS[REFUSED_KIND_COUNT];

enum filing_kind { FILING_APPEND, FILING_COPY, FILING_REFUSE };

// How one delivered payload is filed.
struct filing {
    filing_kind kind;
    // FILING_REFUSE: why, as a key and in words.
    collect_refusal refusal;
    std::string why;
    // FILING_APPEND: the station's id and chain (chain_count(): a new one),
    // the record's seq and the SHA-256 of its line (with its line feed).
    std::uint32_t station;
    std::size_t chain;
    std::uint64_t seq;
    unsigned char hash[SHA256_SIZE];
};

// What the collector tells a station: its current chain's last record.
struct chain_head {
    std::uint64_t seq;
    char head[SHA256_HEX_SIZE];
};

class central_chains {
public:
    // reader: the central log opened for reading, for the confirmations;
    // made unbuffered, so each reads the disk as it is now.
    explicit central_chains(std::FILE *reader);

    // Takes in the log's lines from its start, each as it stands with its
    // line feed, at its offset. Lines that are no chained record are passed
    // over; a record that follows no chain starts one, as the log holds it.
    // True for a chained record, read into parsed when it is given.
    bool load_line(const char *line, std::size_t length, std::uint64_t offset, log_record *parsed = nullptr);
    // How payload, delivered on the records topic of topic_station, is filed;
    // false when the log could not be read back or hashed (errno). A record
    // is read into parsed when it is given.
    bool judge(const char *payload, std::size_t length, const std::string &topic_station, filing &out,
               log_record *parsed = nullptr);
    // The record judged FILING_APPEND is now the line at offset.
    void appended(const filing &filed, std::uint64_t offset);
    // The station's id, after a judge or load that met it.
    bool station_id(const std::string &station, std::uint32_t &id) const;
    const std::string &station_name(std::uint32_t id) const { return stations_[id].name; }
    std::size_t station_count() const { return stations_.size(); }
    // The last record of the station's current chain: the chain it last
    // filed or held a copy in.
    chain_head current_head(std::uint32_t station) const;
    std::size_t chain_count() const { return chains_.size(); }
    std::uint64_t record_count() const { return records_; }

private:
    struct place {
        std::uint64_t offset;
        std::uint64_t fingerprint;
    };
    struct chain {
        std::uint32_t station;
        std::uint64_t first_seq;
        std::vector<place> records;
        unsigned char head[SHA256_SIZE];
        std::uint64_t last_seq() const { return first_seq + records.size() - 1; }
    };
    struct station_entry {
        std::string name;
        std::vector<std::size_t> chains;
        std::size_t current;
    };

    std::uint32_t station_of(const std::string &name);
    // The chain whose last record's line hashes to hash; chains_.size() if none.
    std::size_t chain_ending_in(const unsigned char (&hash)[SHA256_SIZE]) const;
    // The chain holding a record other than its last whose line hashes to
    // hash, as the seq before seq; chains_.size() if none. false on a read
    // error.
    bool chain_holding(const unsigned char (&hash)[SHA256_SIZE], std::uint64_t seq, std::size_t &found);
    // A copy of a record of the station's chains, confirmed byte for byte.
    bool is_copy(std::uint32_t station, std::uint64_t seq, const char *payload, std::size_t length,
                 std::uint64_t fingerprint, std::size_t &chain_index, bool &failed);
    bool line_hash_at(std::uint64_t offset, unsigned char (&hash)[SHA256_SIZE]);
    void refuse(filing &out, collect_refusal refusal, std::string why);

    std::FILE *reader_;
    std::vector<chain> chains_;
    std::vector<station_entry> stations_;
    std::unordered_map<std::string, std::uint32_t> station_ids_;
    // Each chain by its last record's fingerprint.
    std::unordered_multimap<std::uint64_t, std::size_t> by_head_;
    std::uint64_t records_ = 0;
    std::vector<char> scratch_;
};

// The first 64 bits of a SHA-256.
std::uint64_t fingerprint_of(const unsigned char (&hash)[SHA256_SIZE]);
// A SHA-256 from its lowercase hex; false when text is none.
bool hash_from_hex(const char *text, unsigned char (&hash)[SHA256_SIZE]);
void hash_to_hex(const unsigned char (&hash)[SHA256_SIZE], char (&hex)[SHA256_HEX_SIZE]);
