/*
 * Indexes a log's records by unit, an idnum with a code, keeping the last seq and result seen for
 * each, and counts results per order. Keys lie in texts_ as two zero-terminated strings back to
 * back; entries_ holds each unit's seq, result and the offset of its key; slots_ is an
 * open-addressing table with linear probing whose values are entry numbers from 1, 0 meaning
 * empty. load replays a log through add, after which find and order_counts answer.
 */
#include "audit/unit_index.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "audit/log_record.h"
#include "audit/log_stream.h"

namespace {

const std::size_t FIRST_SLOTS = 1024;

std::uint64_t text_hash(const char *idnum, const char *code)
{
    // FNV-1a over both texts and the zero between them, so "AB"+"C" and
    // "A"+"BC" are two keys.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char *text : {idnum, code}) {
        for (const char *c = text;; ++c) {
            hash = (hash ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
            // The terminating zero is hashed too, which is what separates the two texts.
            if (*c == '\0')
                break;
        }
    }
    return hash;
}

struct closer {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

} // namespace

bool unit_index::load(const char *path)
{
    std::unique_ptr<std::FILE, closer> file(std::fopen(path, "rb"));
    // A missing log gives an empty index, not a failure; any other open error fails.
    if (!file)
        return errno == ENOENT;
    log_line_reader reader(file.get());
    // A record is a few kilobytes of buffers: one, reused.
    std::unique_ptr<log_record> record(new log_record);
    const char *line = nullptr;
    std::size_t length = 0;
    bool too_long = false;
    while (reader.next(line, length, too_long)) {
        // What is no record is no record of a unit: verify and report say so.
        if (too_long || parse_log_record(line, length, *record) != nullptr)
            continue;
        add(record->has_idnum ? record->idnum : "", record->code, record->seq,
            static_cast<unit_result>(record->result), record->order);
    }
    return std::ferror(file.get()) == 0;
}

std::size_t unit_index::slot_of(const char *idnum, const char *code, std::uint64_t hash) const
{
    // The slot count is always a power of two (1024, then doubled), so the mask gives the hash
    // modulo the size.
    const std::size_t mask = slots_.size() - 1;
    const std::size_t idnum_size = std::strlen(idnum) + 1;
    // The table is kept at most half full, so the probe always reaches an empty slot and ends.
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        if (slots_[slot] == 0)
            return slot;
        const char *text = texts_.data() + entries_[slots_[slot] - 1].text;
        // idnum is compared with its zero, so "A" does not match a stored "AB"; code is then
        // compared from just past it.
        if (std::memcmp(text, idnum, idnum_size) == 0 && std::strcmp(text + idnum_size, code) == 0)
            return slot;
    }
}

void unit_index::grow()
{
    // The larger table is swapped in and each unit of the old one placed again by its hash, since
    // a slot depends on the table's size.
    std::vector<std::uint32_t> old(slots_.empty() ? FIRST_SLOTS : slots_.size() * 2, 0);
    old.swap(slots_);
    for (std::uint32_t number : old) {
        if (number == 0)
            continue;
        const char *idnum = texts_.data() + entries_[number - 1].text;
        const char *code = idnum + std::strlen(idnum) + 1;
        slots_[slot_of(idnum, code, text_hash(idnum, code))] = number;
    }
}

void unit_index::add(const char *idnum, const char *code, std::uint64_t seq, unit_result result, const char *order)
{
    ++records_;
    // Records of one order come in runs: most find the order of the one before.
    if (!last_counts_ || last_order_ != order) {
        last_counts_ = &orders_[order];
        last_order_ = order;
    }
    ++(*last_counts_)[result];
    // Counted but not indexed: with no idnum there is no unit to find, and find refuses an empty
    // idnum as well.
    if (idnum[0] == '\0')
        return;
    // Grows before passing half full: the first add makes 1024 slots, and the 513th unit doubles
    // them to 2048.
    if ((entries_.size() + 1) * 2 > slots_.size())
        grow();
    const std::size_t slot = slot_of(idnum, code, text_hash(idnum, code));
    // A unit seen before takes this record's seq and result, so the index holds the last record in
    // log order.
    if (slots_[slot] != 0) {
        entry &known = entries_[slots_[slot] - 1];
        known.seq = seq;
        known.result = static_cast<std::uint8_t>(result);
        return;
    }
    const std::size_t idnum_size = std::strlen(idnum) + 1;
    const std::size_t code_size = std::strlen(code) + 1;
    // Past 4 GiB of texts a unit goes unindexed: it is then programmed and
    // recorded again, never skipped.
    if (texts_.size() + idnum_size + code_size > UINT32_MAX || entries_.size() >= UINT32_MAX - 1)
        return;
    entries_.push_back(entry{seq, static_cast<std::uint32_t>(texts_.size()), static_cast<std::uint8_t>(result)});
    texts_.insert(texts_.end(), idnum, idnum + idnum_size);
    texts_.insert(texts_.end(), code, code + code_size);
    slots_[slot] = static_cast<std::uint32_t>(entries_.size());
}

bool unit_index::find(const char *idnum, const char *code, unit_last_record &last) const
{
    // Before any add there are no slots, and slot_of's mask would then wrap; an empty idnum is
    // never indexed.
    if (slots_.empty() || idnum[0] == '\0')
        return false;
    const std::uint32_t number = slots_[slot_of(idnum, code, text_hash(idnum, code))];
    if (number == 0)
        return false;
    last.seq = entries_[number - 1].seq;
    last.result = static_cast<unit_result>(entries_[number - 1].result);
    return true;
}

record_counts unit_index::order_counts(const char *order) const
{
    const auto found = orders_.find(order);
    // An order never seen gives zero counts.
    return found == orders_.end() ? record_counts{} : found->second;
}
