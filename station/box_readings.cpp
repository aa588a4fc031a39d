/*
 * Decides from repeated read-backs whether a unit's after is settled, whether the unit on the line
 * changed, and whether a unit is already logged as passed. Each loop keeps up to READINGS_TO_AGREE
 * readings from session_read and compares each new one with every earlier one. Any read result
 * other than SESSION_GO_ON is returned at once.
 */
#include "station/box_readings.h"

#include <cstdio>
#include <cstring>

#include "audit/unit_record.h"
#include "session/console.h"

namespace {

// The unit's last record is a pass, looked at under the shared lock: the
// other boxes add to the index as they record.
bool last_record_passed(const unit_index &units, const motor_reading &reading, std::uint64_t &seq)
{
    unit_last_record last{};
    console_lock();
    const bool found = units.find(reading.idnum, reading.code, last);
    console_unlock();
    seq = last.seq;
    return found && last.result == UNIT_PASS;
}

bool passed_and_golden(const unit_index &units, const motor_reading &reading, const motor_values &golden,
                       std::uint64_t &seq)
{
    // The golden check runs first, so a unit that does not read golden never takes the lock.
    return reads_golden(reading, golden) && last_record_passed(units, reading, seq);
}

} // namespace

bool same_settings(const motor_reading &a, const motor_reading &b)
{
    for (int i = 0; i < SPEED_SETTING_COUNT; ++i) {
        // A speed is compared only when it is valid in both readings, and its validity must match
        // too.
        if (a.speed_valid[i] != b.speed_valid[i] || (a.speed_valid[i] && a.speed[i] != b.speed[i]))
            return false;
    }
    return a.direction == b.direction && a.reversing == b.reversing;
}

bool same_unit(const motor_reading &a, const motor_reading &b)
{
    return std::strcmp(a.idnum, b.idnum) == 0 && std::strcmp(a.code, b.code) == 0;
}

bool same_reading(const motor_reading &a, const motor_reading &b)
{
    return same_unit(a, b) && same_settings(a, b);
}

bool reads_golden(const motor_reading &reading, const motor_values &golden)
{
    unit_record judged{};
    judged.after = reading;
    // A scratch record with only after set, so the verdict rests on this one reading against
    // golden.
    judge_unit(judged, golden);
    return judged.result == UNIT_PASS;
}

int settle_after(session &line, const motor_values &golden, unit_record &record, bool &settled)
{
    motor_reading readings[READINGS_TO_AGREE];
    settled = false;
    for (int n = 0; n < READINGS_TO_AGREE && !settled; ++n) {
        int result = session_read(line, readings[n], nullptr);
        if (result != SESSION_GO_ON)
            return result;
        record.after = readings[n];
        judge_unit(record, golden);
        const bool the_units = same_unit(readings[n], record.before);
        // Example: if the first reading names the before unit and passes, one read settles it.
        // Otherwise the second settles if it equals the first, or names the before unit with the
        // first's settings. A third is compared with both.
        settled = n == 0 && the_units && record.result == UNIT_PASS;
        for (int k = 0; k < n && !settled; ++k)
            settled = same_reading(readings[n], readings[k]) || (the_units && same_settings(readings[n], readings[k]));
    }
    return SESSION_GO_ON;
}

int read_sitting_unit(session &line, const motor_reading *last, motor_reading &changed_to, bool &changed)
{
    motor_reading readings[READINGS_TO_AGREE];
    changed = false;
    for (int n = 0; n < READINGS_TO_AGREE && !changed; ++n) {
        int result = session_read(line, readings[n], nullptr);
        if (result != SESSION_GO_ON)
            return result;
        // A reading equal to last ends the loop at once with changed false, even if earlier
        // readings disagreed.
        if (last && same_reading(readings[n], *last))
            return SESSION_GO_ON;
        // With no last, the first reading already counts as a change.
        changed = !last;
        for (int k = 0; k < n && !changed; ++k)
            changed = same_reading(readings[n], readings[k]);
        // changed_to keeps the latest reading even when no two agreed, but changed then stays
        // false.
        changed_to = readings[n];
    }
    return SESSION_GO_ON;
}

int find_known_pass(session &line, const motor_values &golden, const unit_index &units, motor_reading &before,
                    known_pass &known)
{
    known = known_pass{};
    std::uint64_t seq = 0;
    if (!passed_and_golden(units, before, golden, seq))
        return SESSION_GO_ON;
    motor_reading readings[READINGS_TO_AGREE];
    readings[0] = before;
    for (int n = 1; n < READINGS_TO_AGREE; ++n) {
        const int result = session_read(line, readings[n], nullptr);
        if (result != SESSION_GO_ON)
            return result;
        // before always follows the newest reading, so with no agreement it ends as the last one
        // read.
        before = readings[n];
        for (int k = 0; k < n; ++k) {
            if (same_reading(readings[n], readings[k])) {
                // The agreed reading is judged again, since it may differ from the first one that
                // passed.
                known.found = passed_and_golden(units, readings[n], golden, known.seq);
                return SESSION_GO_ON;
            }
        }
    }
    return SESSION_GO_ON;
}

void describe_interruption(const session &line, char *why, std::size_t size)
{
    char stopped[SESSION_MESSAGE_SIZE / 2];
    session_describe_stop(line, stopped, sizeof stopped);
    std::snprintf(why, size, "the station was stopped %s",
                  stopped[0] != '\0' ? stopped : "before the write: nothing was sent");
}
