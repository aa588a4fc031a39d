// One unit at the production station: what it held before and after the
// golden settings were written, and the verdict, as the audit log keeps it
// and as the station prints it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>

#include "core/motor_values.h"

enum unit_result { UNIT_PASS, UNIT_FAIL, UNIT_ERROR, UNIT_INTERRUPTED };

enum {
    // The three speeds in the order of speed_settings, then direction and reversing.
    UNIT_FIELD_COUNT = SPEED_SETTING_COUNT + 2,
    UNIT_TIME_SIZE = 32,
    UNIT_DEVICE_SIZE = 128,
    UNIT_WHY_SIZE = 512,
};

struct unit_record {
    // UTC, ISO 8601: when the unit answered.
    char time[UNIT_TIME_SIZE];
    char device[UNIT_DEVICE_SIZE];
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
};

// "pass", "fail", "error" or "interrupted", as the log writes it.
const char *unit_result_name(unit_result result);
// A field of differs: its key in the log ("speed_nc") and its name on the
// operator's line ("C-NC").
const char *unit_field_key(int field);
const char *unit_field_label(int field);
// "2025-06-01T10:15:02Z"; "" if the system cannot say.
void format_utc_time(char *text, std::size_t size, std::time_t when);
// Sets the result to pass or fail by after against golden, and marks differs.
void judge_unit(unit_record &record, const motor_values &golden);
// The audit log's record: one JSON object and a line feed. Controller text is
// escaped as in print_json_string.
void print_unit_json(std::FILE *out, const unit_record &record);
// The operator's line: time, IDNum, Code, before, after, the result.
void print_unit_line(std::FILE *out, const unit_record &record);
