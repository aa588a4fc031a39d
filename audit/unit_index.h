// What a station needs of its log's past at a glance: each unit's last
// record (by IDNum and Code) with its seq and result, and each work order's
// records by result. Read from the log once at the start and kept up to date
// as records are appended. Compact: the units' texts in one block, a small
// entry for each and an open-addressed table of entry numbers, so a log of a
// million units costs some tens of megabytes, not hundreds.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "audit/unit_record.h"

// Records by result, in the order of unit_result.
using record_counts = std::array<long, UNIT_INTERRUPTED + 1>;

struct unit_last_record {
    // 0 for a record written before records were chained.
    std::uint64_t seq;
    unit_result result;
};

class unit_index {
public:
    unit_index() = default;
    // Holds a pointer into itself.
    unit_index(const unit_index &) = delete;
    unit_index &operator=(const unit_index &) = delete;

    // Adds the records of the log at path, line by line; a log that is not
    // there yet is empty. False, with errno, when it cannot be read.
    bool load(const char *path);
    // A record the log took (idnum "" for a record that named no unit).
    void add(const char *idnum, const char *code, std::uint64_t seq, unit_result result, const char *order);
    // The unit's last record; false when the log has none of it.
    bool find(const char *idnum, const char *code, unit_last_record &last) const;
    // The records of an order ("": those that name none), by result.
    record_counts order_counts(const char *order) const;
    long records() const { return records_; }
    std::size_t units() const { return entries_.size(); }

private:
    struct entry {
        std::uint64_t seq;
        // Where the unit's "IDNum\0Code\0" starts in texts_.
        std::uint32_t text;
        std::uint8_t result;
    };

    std::size_t slot_of(const char *idnum, const char *code, std::uint64_t hash) const;
    void grow();

    std::vector<char> texts_;
    std::vector<entry> entries_;
    // Entry number + 1 in each slot, 0 for an empty one; a power of two long,
    // at most half full.
    std::vector<std::uint32_t> slots_;
    std::map<std::string, record_counts> orders_;
    std::string last_order_;
    record_counts *last_counts_ = nullptr;
    long records_ = 0;
};
