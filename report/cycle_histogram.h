// The report's cycle times, counted in bins of a tenth of a second from 0 to
// a day rather than kept one by one, so that they take the same memory for a
// million records as for ten. The bins come in pages made when first
// touched: a shift's times cluster in a few pages, and the whole day's
// 864,001 bins would take under 7 MB.
#pragma once

#include <cstdint>
#include <vector>

class cycle_histogram {
public:
    enum : std::uint32_t {
        // A day, as the log's reader bounds secs.
        TENTHS_MAX = 864000,
        PAGE_BINS = 1024,
    };

    // Counts secs at its nearest tenth; false (not counted) outside 0 to a day.
    bool add(double secs);
    std::uint64_t count() const { return count_; }
    // The q-quantile (q from 0 to 1) of the times counted, interpolated
    // between the two nearest as over the times themselves; -1 when none.
    // Within 0.05 s of the quantile of the exact times.
    double quantile(double q) const;

    // Calls visit(tenths of a second, count) for each bin that holds a time, in order.
    template <typename Visit> void for_each_bin(Visit visit) const
    {
        for (std::size_t page = 0; page < pages_.size(); page++) {
            for (std::size_t i = 0; i < pages_[page].size(); i++) {
                if (pages_[page][i] > 0)
                    visit(page * PAGE_BINS + i, pages_[page][i]);
            }
        }
    }

private:
    // The time of the rank-th smallest (from 0) of those counted.
    double time_of_rank(std::uint64_t rank) const;

    // Empty until a time falls in the page.
    std::vector<std::vector<std::uint64_t>> pages_;
    std::vector<std::uint64_t> page_counts_;
    std::uint64_t count_ = 0;
};
