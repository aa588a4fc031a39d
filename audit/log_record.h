// One line of the station's audit log, read back for reports. A small reader
// of its own rather than a general JSON library: it is bounded per line
// (texts are cut at their buffers, nesting at LOG_MAX_DEPTH), never throws,
// and reads a million records in a second or two. Fields it does not know
// are skipped, so records may grow.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audit/log_time.h"

enum log_result { LOG_PASS, LOG_FAIL, LOG_ERROR, LOG_INTERRUPTED, LOG_RESULT_COUNT };

enum {
    // speed_nc, speed_n, speed_p, direction, reversing: the order of the record.
    LOG_FIELD_COUNT = 5,
    LOG_TEXT_SIZE = 128,
    LOG_VALUE_SIZE = 32,
    LOG_WHY_SIZE = 512,
    LOG_MAX_DEPTH = 64,
    // A day: no unit takes longer, and a longer secs is no cycle time.
    LOG_SECS_MAX = 86400,
    // A SHA-256 in lowercase hex and its terminating zero.
    LOG_HASH_SIZE = 65,
};

extern const char *const LOG_FIELD_KEYS[LOG_FIELD_COUNT];
extern const char *const LOG_FIELD_LABELS[LOG_FIELD_COUNT];
extern const char *const LOG_RESULT_NAMES[LOG_RESULT_COUNT];

struct log_record {
    // Seconds since 1970 (UTC) and the text they came from.
    std::int64_t time;
    char time_text[LOG_TIME_SIZE];
    // Texts decoded to the bytes the station wrote (see log_json.h) and cut to
    // their buffers; "" when null or absent.
    char device[LOG_TEXT_SIZE];
    // The box's short name ("bay1-b"); "" in older records, which name only
    // its device.
    char box[LOG_TEXT_SIZE];
    // false: null or absent, a record of no unit.
    bool has_idnum;
    char idnum[LOG_TEXT_SIZE];
    char code[LOG_TEXT_SIZE];
    // A setting's value as written: a number's digits, a string's text, "" for null.
    bool has_before;
    char before[LOG_FIELD_COUNT][LOG_VALUE_SIZE];
    bool has_after;
    char after[LOG_FIELD_COUNT][LOG_VALUE_SIZE];
    log_result result;
    // Bit i: LOG_FIELD_KEYS[i] is named in differs.
    unsigned differs;
    char why[LOG_WHY_SIZE];
    // Seconds from the unit answering to its record; absent in older logs.
    // A secs that is no number from 0 to LOG_SECS_MAX is taken as absent.
    bool has_secs;
    double secs;
    char secs_text[LOG_VALUE_SIZE];
    // The record's place in its log's chain, from 1; 0 when absent (a record
    // written before records were chained).
    std::uint64_t seq;
    // SHA-256 of the line before it in the chain; "" when null or absent.
    char prev[LOG_HASH_SIZE];
    // The run's: the golden file's SHA-256, the settings written, and texts
    // that are "" when null or absent.
    char recipe[LOG_TEXT_SIZE];
    bool has_golden;
    char golden[LOG_FIELD_COUNT][LOG_VALUE_SIZE];
    char station[LOG_TEXT_SIZE];
    char order[LOG_TEXT_SIZE];
    char lot[LOG_TEXT_SIZE];
    char operator_id[LOG_TEXT_SIZE];
    char tool[LOG_TEXT_SIZE];
};

// Reads one line (without its line end). Returns null when it is a record,
// else why it is none ("not JSON", "no time", ...). A record needs an object
// with a valid "time" and a known "result"; everything else is optional, but
// a "seq" must be a whole number from 1 and a "prev" null or a SHA-256 in
// lowercase hex, as the chain takes them.
const char *parse_log_record(const char *line, std::size_t length, log_record &record);
