// One unit at the production station: what it held before and after the
// golden settings were written, and the verdict, as the audit log keeps it
// and as the station prints it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "audit/json_text.h"
#include "audit/sha256.h"
#include "core/motor_values.h"

enum unit_result { UNIT_PASS, UNIT_FAIL, UNIT_ERROR, UNIT_INTERRUPTED };

enum {
    // The three speeds in the order of speed_settings, then direction and reversing.
    UNIT_FIELD_COUNT = SPEED_SETTING_COUNT + 2,
    UNIT_TIME_SIZE = 32,
    UNIT_DEVICE_SIZE = 128,
    UNIT_WHY_SIZE = 512,
    // --station, --order, --lot, --operator: 1 to UNIT_NAME_MAX printable
    // characters.
    UNIT_NAME_MAX = 64,
    UNIT_NAME_SIZE = UNIT_NAME_MAX + 1,
    UNIT_TOOL_SIZE = 48,
    // A box's short name at its station: 1 to UNIT_BOX_NAME_MAX letters,
    // digits, '_' or '-'.
    UNIT_BOX_NAME_MAX = 16,
    UNIT_BOX_SIZE = UNIT_BOX_NAME_MAX + 1,
};

// What every record of a station's run says of the run: the recipe it
// programs, and where, for whom and with what.
struct unit_origin {
    // SHA-256 of the golden file's bytes as read, lowercase hex.
    char recipe[SHA256_HEX_SIZE];
    // The five settings written, all given.
    motor_values golden;
    // "" is written as null.
    char station[UNIT_NAME_SIZE];
    char order[UNIT_NAME_SIZE];
    char lot[UNIT_NAME_SIZE];
    char operator_id[UNIT_NAME_SIZE];
    // "torvactl 1.0.0".
    char tool[UNIT_TOOL_SIZE];
};

struct unit_record {
    // The record's place in its log's chain (from 1), and the SHA-256 of the
    // line before it in the chain, "" for the first: set as it is appended.
    std::uint64_t seq;
    char prev[SHA256_HEX_SIZE];
    // UTC, ISO 8601: when the unit answered.
    char time[UNIT_TIME_SIZE];
    char device[UNIT_DEVICE_SIZE];
    // The box's name at the station; "" (null in the log) for a box known
    // by its device alone.
    char box[UNIT_BOX_SIZE];
    bool has_before;
    motor_reading before;
    bool has_after;
    motor_reading after;
    unit_result result;
    // fail: the fields in which after is not the golden settings.
    bool differs[UNIT_FIELD_COUNT];
    // error and interrupted: why, as said on stderr.
    char why[UNIT_WHY_SIZE];
    // From the unit answering to its record.
    bool has_secs;
    double secs;
    unit_origin origin;
};

// "pass", "fail", "error" or "interrupted", as the log writes it.
const char *unit_result_name(unit_result result);
// A field of differs: its key in the log ("speed_nc") and its name on the
// operator's line ("C-NC").
const char *unit_field_key(int field);
const char *unit_field_label(int field);
// "2025-06-01T10:15:02Z"; "" if the system cannot say.
void format_utc_time(char *text, std::size_t size, std::time_t when);
// The reading that names the unit: the before, else the after; null when
// neither was read.
const motor_reading *identifying_reading(const unit_record &record);
// Sets the result to pass or fail by after against golden, and marks differs.
void judge_unit(unit_record &record, const motor_values &golden);
// The audit log's record: one JSON object and a line feed, the line that
// parse_log_record reads back. Controller text is escaped as in
// print_json_string.
void print_unit_json(json_sink out, const unit_record &record);
// The operator's line, added to line: time, IDNum, Code, before, after, the
// result, and a line feed.
void append_unit_line(std::string &line, const unit_record &record);
