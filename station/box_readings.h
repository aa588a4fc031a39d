// What a box makes of its read-backs: when an after is settled, whether the
// unit sitting on the line changed, whether a unit just read is one its log
// already has as passed, and what an interrupted unit's record says. A
// decision that has the station write, leave a unit unwritten or record a
// fail never rests on one read-back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audit/unit_index.h"
#include "audit/unit_record.h"
#include "core/motor_values.h"
#include "session/session.h"

enum {
    // Read-backs made at most to find two that agree.
    READINGS_TO_AGREE = 3,
};

bool same_settings(const motor_reading &a, const motor_reading &b);
bool same_unit(const motor_reading &a, const motor_reading &b);
bool same_reading(const motor_reading &a, const motor_reading &b);
// Every field holds the golden setting.
bool reads_golden(const motor_reading &reading, const motor_values &golden);

// Read-backs after the write until the after is settled: the first alone
// when it is the unit read before holding the golden settings, otherwise two
// that agree, or one naming the unit read before with the settings of an
// earlier one (only its IDNum or Code was garbled). A fail, or a unit changed
// during its write, never rests on one reading; a pass costs one. Fills the
// record's after and result.
int settle_after(session &line, const motor_values &golden, unit_record &record, bool &settled);

// Reads the unit on the line again. It changed from the unit dealt with last
// only when two read-backs agree on another IDNum, Code or settings (a third
// breaks a tie), so one garbled reply never has a unit that stayed written
// again; a read-back that shows it as it was ends the reading. No two that
// agree: unchanged until the next re-check. A unit without a verdict (last
// null) is served on one reading, as a new one is.
int read_sitting_unit(session &line, const motor_reading *last, motor_reading &changed_to, bool &changed);

// A unit the log has as passed, with the golden settings: the seq of its pass.
struct known_pass {
    bool found;
    std::uint64_t seq;
};

// Whether the unit read as before is one the log already has as passed (its
// last record, same IDNum and Code, a pass) that still reads golden. That
// leaves it unwritten, so it never rests on one read-back: the unit is read
// again until two agree (a third breaks a tie), and before becomes the
// reading they agree on, or the last when none do. A unit that reads other
// than golden, or whose last record is no pass, costs no read. The index is
// looked at under the shared lock. SESSION_GO_ON, or a failed read's exit.
int find_known_pass(session &line, const motor_values &golden, const unit_index &units, motor_reading &before,
                    known_pass &known);

// An interrupted unit's reason: its result already says "interrupted", so
// this says where the station was stopped and what reached the unit.
void describe_interruption(const session &line, char *why, std::size_t size);
