// --count: the units that passed in this run, over all boxes, against the
// count. A unit takes a place before it is programmed and gives it back with
// its verdict, so the passes never go past the count however many boxes run:
// a unit starts only while the passes so far and the units in progress stay
// under it. Every call is made under the shared lock.
#pragma once

struct unit_count {
    // 0: no count; the station runs until it is stopped.
    long limit;
    long passed;
    long in_progress;
};

inline bool count_met(const unit_count &count)
{
    return count.limit > 0 && count.passed >= count.limit;
}

inline bool count_has_room(const unit_count &count)
{
    return count.limit == 0 || count.passed + count.in_progress < count.limit;
}

// Takes a place for a unit about to be programmed; false when there is none.
inline bool count_take_place(unit_count &count)
{
    if (!count_has_room(count))
        return false;
    count.in_progress++;
    return true;
}

// A unit that took its place has its verdict; true when it met the count.
inline bool count_give_back(unit_count &count, bool passed)
{
    count.in_progress--;
    if (passed)
        count.passed++;
    return passed && count_met(count);
}
