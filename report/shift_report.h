// `torvactl report`: a shift's figures from the station's audit logs, as
// text, JSON, CSV (one row per record) or an HTML page. Streams the logs;
// what it keeps grows only with the units, the boxes, the reasons and the
// hours seen.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "audit/log_record.h"

enum { REPORT_PATH_SIZE = 1024 };

enum report_format { REPORT_TEXT, REPORT_JSON, REPORT_CSV, REPORT_HTML };

// report: which logs, which of their records, and what to print.
struct report_request {
    // Into argv.
    std::vector<const char *> logs;
    bool has_since;
    bool has_until;
    // Seconds since 1970, UTC, both included.
    std::int64_t since;
    std::int64_t until;
    report_format format;
    char html_path[REPORT_PATH_SIZE];
    // null or "": every box; else the records of this --device alone.
    const char *device;
};

struct result_counts {
    std::uint64_t records = 0;
    // Indexed by log_result.
    std::uint64_t by_result[LOG_RESULT_COUNT] = {};

    void add(log_result result)
    {
        records++;
        by_result[result]++;
    }
};

// A unit that failed or had an error, for the page's list.
struct troubled_unit {
    std::string idnum;
    std::string device;
    std::string first_time;
    std::uint32_t fails = 0;
    std::uint32_t errors = 0;
    log_result last_result = LOG_PASS;
    // The last fail's settings or the last error's reason.
    std::string last_detail;
};

struct unit_state {
    std::uint8_t first_result;
    std::uint8_t last_result;
    // Index in shift_stats::troubled, or NOT_TROUBLED.
    std::uint32_t troubled;
};

enum : std::uint32_t { NOT_TROUBLED = 0xffffffffu };
enum { REASONS_KEPT_MAX = 1000 };

struct shift_stats {
    result_counts totals;
    unsigned long skipped = 0;
    std::unordered_map<std::string, unit_state> units;
    std::uint64_t failures_by_field[LOG_FIELD_COUNT] = {};
    // Reasons past REASONS_KEPT_MAX distinct ones are counted under "(other)".
    std::map<std::string, std::uint64_t> errors_by_reason;
    std::map<std::string, result_counts> by_device;
    // Records that name their station, per station (a collected log holds several).
    std::map<std::string, result_counts> by_station;
    // Records per hour since 1970, for the page.
    std::map<std::int64_t, result_counts> by_hour;
    std::vector<float> cycle_secs;
    std::vector<troubled_unit> troubled;
    std::int64_t first_time = 0;
    std::int64_t last_time = 0;
};

// The figures derived once all records are in.
struct shift_summary {
    std::uint64_t units = 0;
    std::uint64_t first_pass = 0;
    std::uint64_t final_pass = 0;
    // Negative: not defined (no unit, no span, no secs).
    double first_pass_yield = -1;
    double final_yield = -1;
    double units_per_hour = -1;
    double cycle_median = -1;
    double cycle_p90 = -1;
};

void add_record(shift_stats &stats, const log_record &record);
// Sorts stats.cycle_secs in part to find its quantiles.
shift_summary summarize(shift_stats &stats);
// A quantile of sorted values by linear interpolation (q from 0 to 1).
double quantile_of_sorted(const std::vector<float> &sorted, double q);

void print_report_text(std::FILE *out, const shift_stats &stats, const shift_summary &summary);
void print_report_json(std::FILE *out, const shift_stats &stats, const shift_summary &summary);
// The CSV's header and one record's row, CRLF-ended as RFC 4180 has it.
void print_csv_header(std::FILE *out);
void print_csv_row(std::FILE *out, const log_record &record);
// stats.cycle_secs must be sorted (summarize leaves it so).
void print_report_html(std::FILE *out, const shift_stats &stats, const shift_summary &summary);

// The length of the valid UTF-8 sequence at text (1 for ASCII), 0 if none:
// log text may hold any bytes, the outputs only valid UTF-8.
std::size_t utf8_sequence_length(const unsigned char *text, std::size_t left);
// JSON string and HTML text of log text, for the writers above; a byte that
// is no valid UTF-8 becomes U+FFFD.
void print_json_text(std::FILE *out, const char *text);
void print_html_text(std::FILE *out, const char *text);

// Reads the request's logs, merged by time and filtered by its bounds and
// device, into stats; with csv, prints each record's row there
// instead. Lines that are no record are named on notes. False when a log
// cannot be opened (said on notes).
bool read_logs(const report_request &request, shift_stats &stats, std::FILE *notes, std::FILE *csv);

