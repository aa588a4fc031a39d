/*
 * Keeps, for the central log a collector writes, every chain of records the log holds and the
 * place of each record in the file, so a record arriving from the broker can be judged before it
 * is appended. load_line rebuilds the chains line by line at the start; then for each payload
 * judge decides copy, append or refusal, and appended must be called with the offset once an
 * append or copy has been written or acted on. Records are found by the first eight bytes of their
 * line's hash, and only a fingerprint match leads to re-reading the log through reader_ to compare
 * full hashes or bytes. The same scratch_ buffer serves judge, is_copy and line_hash_at.
 */
#include "broker/collect_chains.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "audit/disk.h"
#include "audit/log_record.h"

// One key for each refusal kind, indexed by collect_refusal.
const char *const REFUSAL_KEYS[REFUSED_KIND_COUNT] = {"not_a_record", "other_station", "other_chain", "fork", "gap"};

namespace {

// Most lines fit in the first read; only a longer one reads on, up to LOG_LINE_MAX + 2 bytes.
enum { FIRST_READ = 4096 };

// Each byte's value as a lowercase hex digit, -1 for any other: a lookup,
// as a restart reads a prev of 64 digits from every record of the log, and
// tests on digit and letter cost a mispredicted branch each.
struct hex_table {
    signed char value[256];
    constexpr hex_table() : value()
    {
        for (int c = 0; c < 256; c++)
            value[c] = static_cast<signed char>(c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1);
    }
};
// Built at compile time by the constexpr constructor, so lookups cost no start-up work.
constexpr hex_table HEX_DIGITS;

int hex_digit(char c)
{
    return HEX_DIGITS.value[static_cast<unsigned char>(c)];
}

// Callers hash the line with its line feed, as it stands in the log.
bool hash_line(const char *line, std::size_t length, unsigned char (&hash)[SHA256_SIZE])
{
    return platform_sha256(line, length, hash);
}

// Why a payload is no record to file, or null (record filled in): one JSON
// record on one line, with a station and a seq.
const char *not_a_record(const char *payload, std::size_t length, log_record &record)
{
    // A payload with no seq or station cannot be placed in a chain or checked against its topic.
    if (length > LOG_LINE_MAX)
        return "longer than any record";
    // The payload becomes one line of the log as it is.
    if (std::memchr(payload, '\n', length) || std::memchr(payload, '\r', length) ||
        std::memchr(payload, '\0', length))
        return "it holds a line end or a NUL";
    if (const char *why = parse_log_record(payload, length, record))
        return why;
    // seq 0 marks a record from before chaining, which has no place in a chain.
    if (record.seq == 0)
        return "no \"seq\"";
    if (record.station[0] == '\0')
        return "no \"station\"";
    return nullptr;
}

} // namespace

// The first eight bytes, big-endian: bytes 01 02 03 04 05 06 07 08 give 0x0102030405060708;
// collisions are possible, so each match is confirmed on the full hash.
std::uint64_t fingerprint_of(const unsigned char (&hash)[SHA256_SIZE])
{
    std::uint64_t value = 0;
    for (int i = 0; i < 8; i++)
        value = value << 8 | hash[i];
    return value;
}

bool hash_from_hex(const char *text, unsigned char (&hash)[SHA256_SIZE])
{
    // Exactly SHA256_HEX_SIZE - 1 digits, no more and no fewer.
    if (std::strlen(text) != SHA256_HEX_SIZE - 1)
        return false;
    int invalid = 0;
    for (int i = 0; i < SHA256_SIZE; i++) {
        const int high = hex_digit(text[2 * i]), low = hex_digit(text[2 * i + 1]);
        // An invalid digit is -1, which sets the sign bit of invalid, so one test at the end
        // covers every digit without a branch per digit.
        invalid |= high | low;
        // The masks keep a -1 from spreading into the byte; the bytes are not used when false is
        // returned.
        hash[i] = static_cast<unsigned char>((high & 0x0f) << 4 | (low & 0x0f));
    }
    return invalid >= 0;
}

void hash_to_hex(const unsigned char (&hash)[SHA256_SIZE], char (&hex)[SHA256_HEX_SIZE])
{
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < SHA256_SIZE; i++) {
        hex[2 * i] = digits[hash[i] >> 4];
        hex[2 * i + 1] = digits[hash[i] & 0x0f];
    }
    // hex ends with a NUL after the digits.
    hex[SHA256_HEX_SIZE - 1] = '\0';
}

central_chains::central_chains(std::FILE *reader) : reader_(reader)
{
    // The reader seeks to scattered offsets, so it runs unbuffered.
    if (reader_)
        std::setvbuf(reader_, nullptr, _IONBF, 0);
}

std::uint32_t central_chains::station_of(const std::string &name)
{
    const auto known = station_ids_.find(name);
    if (known != station_ids_.end())
        return known->second;
    // A new station's id is its index in stations_, starting with no chains.
    const auto id = static_cast<std::uint32_t>(stations_.size());
    stations_.push_back(station_entry{name, {}, 0});
    station_ids_.emplace(name, id);
    return id;
}

bool central_chains::station_id(const std::string &station, std::uint32_t &id) const
{
    const auto known = station_ids_.find(station);
    if (known == station_ids_.end())
        return false;
    id = known->second;
    return true;
}

std::size_t central_chains::chain_ending_in(const unsigned char (&hash)[SHA256_SIZE]) const
{
    // by_head_ maps a head's fingerprint to its chain and may hold several chains for one
    // fingerprint, so each candidate is checked on the full hash.
    const auto range = by_head_.equal_range(fingerprint_of(hash));
    for (auto at = range.first; at != range.second; ++at) {
        if (std::memcmp(chains_[at->second].head, hash, SHA256_SIZE) == 0)
            return at->second;
    }
    // chains_.size() stands for no chain.
    return chains_.size();
}

bool central_chains::line_hash_at(std::uint64_t offset, unsigned char (&hash)[SHA256_SIZE])
{
    scratch_.resize(LOG_LINE_MAX + 2);
    std::size_t got = 0;
    const char *feed = nullptr;
    if (!console_seek(reader_, static_cast<std::int64_t>(offset), SEEK_SET))
        return false;
    // The first pass reads FIRST_READ bytes and later passes the rest of scratch_; the loop ends
    // at the first line feed, at end of file or when scratch_ is full.
    for (std::size_t want = FIRST_READ; !feed && got < scratch_.size(); want = scratch_.size() - got) {
        const std::size_t more = std::fread(scratch_.data() + got, 1, std::min(want, scratch_.size() - got), reader_);
        if (more == 0)
            break;
        feed = static_cast<const char *>(std::memchr(scratch_.data() + got, '\n', more));
        got += more;
    }
    // No line end within LOG_LINE_MAX + 2 bytes, or end of file first: EIO unless the stream
    // reports its own error.
    if (!feed) {
        errno = std::ferror(reader_) ? errno : EIO;
        return false;
    }
    // The hash covers the line through its line feed, matching what judge and load_line hash.
    return hash_line(scratch_.data(), static_cast<std::size_t>(feed - scratch_.data()) + 1, hash);
}

bool central_chains::chain_holding(const unsigned char (&hash)[SHA256_SIZE], std::uint64_t seq, std::size_t &found)
{
    found = chains_.size();
    const std::uint64_t fingerprint = fingerprint_of(hash);
    for (std::size_t i = 0; i < chains_.size(); i++) {
        const chain &each = chains_[i];
        // Only records before a chain's last are searched, at seq - 1; a chain whose last record
        // is the prev was already found by chain_ending_in.
        if (seq < 2 || seq - 1 < each.first_seq || seq - 1 >= each.last_seq())
            continue;
        // records[k] holds seq first_seq + k, so the record before seq is at seq - 1 - first_seq.
        const place &before = each.records[seq - 1 - each.first_seq];
        unsigned char held[SHA256_SIZE];
        if (before.fingerprint != fingerprint)
            continue;
        // False only when the log cannot be read; true with found at chains_.size() means no chain
        // holds the hash at seq - 1.
        if (!line_hash_at(before.offset, held))
            return false;
        if (std::memcmp(held, hash, SHA256_SIZE) == 0) {
            found = i;
            return true;
        }
    }
    return true;
}

bool central_chains::is_copy(std::uint32_t station, std::uint64_t seq, const char *payload, std::size_t length,
                             std::uint64_t fingerprint, std::size_t &chain_index, bool &failed)
{
    failed = false;
    for (std::size_t index : stations_[station].chains) {
        const chain &each = chains_[index];
        // Only this station's chains are searched, and only at the payload's seq with a matching
        // fingerprint.
        if (seq < each.first_seq || seq > each.last_seq() ||
            each.records[seq - each.first_seq].fingerprint != fingerprint)
            continue;
        scratch_.resize(length + 1);
        if (!console_seek(reader_, static_cast<std::int64_t>(each.records[seq - each.first_seq].offset), SEEK_SET) ||
            std::fread(scratch_.data(), 1, length + 1, reader_) != length + 1) {
            failed = std::ferror(reader_) != 0;
            if (failed)
                return false;
            // A short read without an error, such as at end of file, only rules this chain out.
            continue;
        }
        // A copy needs the same bytes and the line to end right there, so a longer line with the
        // same start does not match.
        if (std::memcmp(scratch_.data(), payload, length) == 0 && scratch_[length] == '\n') {
            chain_index = index;
            return true;
        }
    }
    return false;
}

void central_chains::refuse(filing &out, collect_refusal refusal, std::string why)
{
    out.kind = FILING_REFUSE;
    out.refusal = refusal;
    out.why = std::move(why);
}

bool central_chains::judge(const char *payload, std::size_t length, const std::string &topic_station, filing &out,
                           log_record *parsed)
{
    // Returns false only when hashing or reading the log fails; otherwise true with out set to
    // copy, append or a refusal.
    out = filing{};
    log_record read;
    log_record &record = parsed ? *parsed : read;
    if (const char *why = not_a_record(payload, length, record)) {
        refuse(out, REFUSED_NOT_A_RECORD, std::string("not a record (") + why + ")");
        return true;
    }
    if (topic_station != record.station) {
        refuse(out, REFUSED_OTHER_STATION, std::string("it names the station \"") + record.station +
                                               "\", not the one its topic names");
        return true;
    }
    out.seq = record.seq;
    // The payload is hashed as its log line, with the line feed the log adds.
    scratch_.assign(payload, payload + length);
    scratch_.push_back('\n');
    if (!hash_line(scratch_.data(), scratch_.size(), out.hash))
        return false;
    out.station = station_of(topic_station);
    bool failed = false;
    // Copies are looked for before the chain rules, so a record sent again is seen as a copy and
    // not refused as a fork.
    if (is_copy(out.station, record.seq, payload, length, fingerprint_of(out.hash), out.chain, failed)) {
        out.kind = FILING_COPY;
        return true;
    }
    if (failed)
        return false;
    const bool starts = record.prev[0] == '\0';
    // A record with no prev must be seq 1 and seq 1 must have no prev; only both together start a
    // chain, and the chain index chains_.size() tells appended to create it.
    if (starts || record.seq == 1) {
        if (starts && record.seq == 1) {
            out.kind = FILING_APPEND;
            out.chain = chains_.size();
        } else {
            refuse(out, REFUSED_GAP, starts ? "it starts a chain at seq " + std::to_string(record.seq) +
                                                  ": the records before it are not held"
                                            : std::string("seq 1 names a record before it"));
        }
        return true;
    }
    unsigned char prev[SHA256_SIZE];
    // A prev that is not valid hex leaves an unmatched hash, which ends in a gap refusal.
    hash_from_hex(record.prev, prev);
    const std::size_t extended = chain_ending_in(prev);
    if (extended < chains_.size()) {
        const chain &to = chains_[extended];
        if (to.station != out.station)
            refuse(out, REFUSED_OTHER_CHAIN, "its prev names the last record of the station \"" +
                                                 stations_[to.station].name + "\"");
        else if (record.seq != to.last_seq() + 1)
            refuse(out, REFUSED_GAP, "its seq " + std::to_string(record.seq) + " does not follow seq " +
                                         std::to_string(to.last_seq()) + ", the record its prev names");
        else
            out.kind = FILING_APPEND;
        // out.chain names the chain found, refusal or not.
        out.chain = extended;
        return true;
    }
    // The prev is no chain's last record; a record it names deeper in a chain makes this a fork or
    // a record of another station.
    std::size_t holder = chains_.size();
    if (!chain_holding(prev, record.seq, holder))
        return false;
    if (holder == chains_.size())
        refuse(out, REFUSED_GAP, "the record its prev names is not held as seq " + std::to_string(record.seq - 1));
    else if (chains_[holder].station != out.station)
        refuse(out, REFUSED_OTHER_CHAIN, "its prev names a record of the station \"" +
                                             stations_[chains_[holder].station].name + "\"");
    else
        refuse(out, REFUSED_FORK, "another record already holds seq " + std::to_string(record.seq) +
                                      " after the record its prev names");
    return true;
}

void central_chains::appended(const filing &filed, std::uint64_t offset)
{
    station_entry &station = stations_[filed.station];
    // A copy writes nothing new; the station's current chain only becomes the one holding it.
    if (filed.kind == FILING_COPY) {
        station.current = filed.chain;
        return;
    }
    if (filed.chain == chains_.size()) {
        chains_.push_back(chain{filed.station, filed.seq, {}, {}});
        station.chains.push_back(filed.chain);
    } else {
        // The chain's old head leaves by_head_ before the new head is entered, so each chain is
        // listed under one head only.
        const auto range = by_head_.equal_range(fingerprint_of(chains_[filed.chain].head));
        for (auto at = range.first; at != range.second; ++at) {
            if (at->second == filed.chain) {
                by_head_.erase(at);
                break;
            }
        }
    }
    chain &to = chains_[filed.chain];
    // offset is where this record's line starts in the log, the place line_hash_at and is_copy
    // read back.
    to.records.push_back(place{offset, fingerprint_of(filed.hash)});
    std::memcpy(to.head, filed.hash, SHA256_SIZE);
    by_head_.emplace(fingerprint_of(filed.hash), filed.chain);
    station.current = filed.chain;
    // Counts the records appended or loaded, not copies.
    records_++;
}

bool central_chains::load_line(const char *line, std::size_t length, std::uint64_t offset, log_record *parsed)
{
    log_record read;
    log_record &record = parsed ? *parsed : read;
    // length covers the line feed; a line without one, or that is no record with a seq and a
    // station, is not loaded and makes false.
    if (length < 2 || line[length - 1] != '\n' || parse_log_record(line, length - 1, record) != nullptr ||
        record.seq == 0 || record.station[0] == '\0')
        return false;
    filing filed{};
    filed.kind = FILING_APPEND;
    filed.seq = record.seq;
    filed.station = station_of(record.station);
    if (!hash_line(line, length, filed.hash))
        return false;
    unsigned char prev[SHA256_SIZE];
    const std::size_t index = record.prev[0] && hash_from_hex(record.prev, prev) ? chain_ending_in(prev)
                                                                                  : chains_.size();
    // As the log holds it: a record that follows none of the chains (written
    // before the collector kept to these rules) starts one, so its copies
    // are known.
    const bool extends = index < chains_.size() && chains_[index].station == filed.station &&
                         chains_[index].last_seq() + 1 == record.seq;
    // A record that does not follow its chain's last seq starts a new chain of its own.
    filed.chain = extends ? index : chains_.size();
    appended(filed, offset);
    return true;
}

// station must be an id from station_of; with no chains it has seq 0 and an empty head.
chain_head central_chains::current_head(std::uint32_t station) const
{
    chain_head head{};
    const station_entry &entry = stations_[station];
    if (entry.chains.empty())
        return head;
    const chain &current = chains_[entry.current];
    head.seq = current.last_seq();
    // The head is given as lowercase hex, as a record's prev is written.
    hash_to_hex(current.head, head.head);
    return head;
}
