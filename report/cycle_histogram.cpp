/*
 * Counts times into tenth-of-a-second bins kept in pages of 1024, each allocated on first use,
 * with a total kept per page. A rank is found by skipping whole pages by their totals, then
 * walking the bins of the page that holds it.
 */
#include "report/cycle_histogram.h"

#include <cmath>

bool cycle_histogram::add(double secs)
{
    // The test is written as a negated range so that NaN, which fails every comparison, is refused
    // too.
    if (!(secs >= 0 && secs <= TENTHS_MAX / 10))
        return false;
    // lround rounds to the nearest tenth: 204.8 s is tenth 2048, so page 2, bin 0.
    const auto tenths = static_cast<std::size_t>(std::lround(secs * 10));
    const std::size_t page = tenths / PAGE_BINS;
    if (page >= pages_.size()) {
        pages_.resize(page + 1);
        page_counts_.resize(page + 1);
    }
    if (pages_[page].empty())
        pages_[page].resize(PAGE_BINS);
    pages_[page][tenths % PAGE_BINS]++;
    page_counts_[page]++;
    count_++;
    return true;
}

double cycle_histogram::time_of_rank(std::uint64_t rank) const
{
    for (std::size_t page = 0; page < pages_.size(); page++) {
        if (rank >= page_counts_[page]) {
            rank -= page_counts_[page];
            continue;
        }
        for (std::size_t i = 0; i < pages_[page].size(); i++) {
            if (rank < pages_[page][i])
                return static_cast<double>(page * PAGE_BINS + i) / 10;
            rank -= pages_[page][i];
        }
    }
    return -1;
}

double cycle_histogram::quantile(double q) const
{
    if (count_ == 0)
        return -1;
    const double at = q * static_cast<double>(count_ - 1);
    const auto below = static_cast<std::uint64_t>(at);
    // This keeps above in range when at lands exactly on the last rank.
    const std::uint64_t above = below + 1 < count_ ? below + 1 : below;
    const double low = time_of_rank(below);
    return low + (time_of_rank(above) - low) * (at - static_cast<double>(below));
}
