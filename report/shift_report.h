// `torvactl report`: a shift's figures from the station's audit logs, as
// text, JSON, CSV (one row per record) or an HTML page. Streams the logs;
// what it keeps grows only with the units, the boxes, the reasons and the
// hours seen.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "audit/log_chain.h"
#include "audit/log_record.h"
#include "audit/text_escape.h"
#include "report/cycle_histogram.h"

enum { REPORT_PATH_SIZE = 1024 };

// A count as printf's %llu takes it, whatever uint64_t is on the platform.
inline unsigned long long print_count(std::uint64_t value)
{
    return static_cast<unsigned long long>(value);
}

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
    // null or "": every box; else the records of this --device alone, which
    // names a box by its device or its name.
    const char *device;
    // null: every record; else those of this --order, this --lot alone.
    const char *order;
    const char *lot;
};

struct result_counts {
    std::uint64_t records = 0;
    // Indexed by log_result.
    std::uint64_t by_result[LOG_RESULT_COUNT] = {};
    // Of the records, those after a break in their chain: they may have been
    // altered.
    std::uint64_t after_break = 0;

    void add(log_result result)
    {
        records++;
        by_result[result]++;
    }
};

// A unit that failed, had an error or was interrupted, for the lists.
struct troubled_unit {
    std::string idnum;
    // Of its first such record; the station by its number in
    // shift_stats::station_names.
    std::uint32_t station = 0;
    std::string device;
    std::string first_time;
    std::uint32_t fails = 0;
    std::uint32_t errors = 0;
    std::uint32_t interrupted = 0;
    log_result last_result = LOG_PASS;
    // The last fail's settings or the last error's reason.
    std::string last_detail;
    // One of its records comes after a break in its chain.
    bool after_break = false;
};

// A unit's last interrupted record: when, and on which box.
struct interruption {
    char time[LOG_TIME_SIZE];
    std::string device;
};

enum : std::uint8_t { UNIT_AT_SEVERAL_STATIONS = 1 };

struct unit_state {
    std::uint8_t first_result;
    std::uint8_t last_result;
    std::uint8_t flags;
    // Index in shift_stats::troubled, or NOT_TROUBLED.
    std::uint32_t troubled;
    // The order and the recipe of the unit's last record: their numbers in
    // shift_stats::by_order and by_recipe, from 1 (0: none yet). Numbers
    // rather than pointers keep a million units' states small.
    std::uint32_t order;
    std::uint32_t recipe;
    // The station of its first record, by number in shift_stats::station_names;
    // a unit seen at several stations keeps its results at each in
    // shift_stats::units_at_stations instead.
    std::uint32_t station;
};

// One station's share: its records, and its boxes' ("" for the records that
// name no station).
struct station_stats {
    result_counts counts;
    std::map<std::string, result_counts> by_device;
    // Its number in shift_stats::station_names.
    std::uint32_t number = 0;
};

// A unit's first and last result at one station, for the few units seen at
// more than one.
struct unit_at_station {
    std::uint32_t station;
    std::uint8_t first_result;
    std::uint8_t last_result;
};

// The records of one order or one recipe, and the distinct units among them.
struct group_counts {
    result_counts counts;
    std::uint64_t units = 0;
    // Its number in record_groups::names.
    std::uint32_t number = 0;
};

// Records grouped by a text of theirs ("" when they have none). A unit counts
// once in each group it comes in: its state keeps the group of its last
// record, and only a unit seen in more than one group keeps its pairs here.
struct record_groups {
    std::map<std::string, group_counts, std::less<>> groups;
    // The groups' names by number, from 1.
    std::vector<const std::string *> names = {nullptr};
    // Group, a zero byte, IDNum.
    std::unordered_set<std::string> unit_pairs;
};

// One station's chain in a log, as report shows it.
struct log_chain_state {
    std::string log;
    // The records' station; "" when they name none.
    std::string station;
    // The log holds other stations' chains too (a collected log), so the
    // station is named beside the log.
    bool among_several;
    // Which of its station's chains (from 1), named when it has several (a
    // new log after the old one was archived).
    unsigned number;
    bool station_has_several;
    chain_verdict verdict;
};

enum : std::uint32_t { NOT_TROUBLED = 0xffffffffu };
enum { REASONS_KEPT_MAX = 1000 };

struct shift_stats {
    result_counts totals;
    unsigned long skipped = 0;
    std::unordered_map<std::string, unit_state> units;
    std::uint64_t failures_by_field[LOG_FIELD_COUNT] = {};
    // Fail records naming a setting, and records giving secs, after a break
    // in their chain.
    std::uint64_t failures_after_break = 0;
    std::uint64_t cycle_secs_after_break = 0;
    // Reasons past REASONS_KEPT_MAX distinct ones are counted under "(other)".
    std::map<std::string, std::uint64_t> errors_by_reason;
    // By box: its name where the records give one, else its device.
    std::map<std::string, result_counts> by_device;
    // Per station (a collected log, or the logs given, may hold several).
    std::map<std::string, station_stats> by_station;
    // The stations' names by number, from 1.
    std::vector<const std::string *> station_names = {nullptr};
    // Station number's four bytes and IDNum.
    std::unordered_map<std::string, unit_at_station> units_at_stations;
    // Records per hour since 1970, for the page.
    std::map<std::int64_t, result_counts> by_hour;
    // The secs of the records that give them.
    cycle_histogram cycle_secs;
    // Grows a block at a time: a vector's doubling once held two copies of
    // 65,536 units at once.
    std::deque<troubled_unit> troubled;
    // The few troubled units that were interrupted, by their index in troubled.
    std::unordered_map<std::uint32_t, interruption> interruptions;
    std::int64_t first_time = 0;
    std::int64_t last_time = 0;
    record_groups by_order;
    record_groups by_recipe;
    // In the order the logs were given; every line of each, whatever the
    // filters keep.
    std::vector<log_chain_state> chains;
};

// Units and yields, of the whole or of one station.
struct unit_yields {
    std::uint64_t units = 0;
    std::uint64_t first_pass = 0;
    std::uint64_t final_pass = 0;
    // Negative: not defined (no unit).
    double first_pass_yield = -1;
    double final_yield = -1;

    void add(std::uint8_t first_result, std::uint8_t last_result)
    {
        units++;
        first_pass += first_result == LOG_PASS;
        final_pass += last_result == LOG_PASS;
    }
    void settle();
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
    // Per station, by number (0 unused).
    std::vector<unit_yields> stations;
};

void add_record(shift_stats &stats, const log_record &record);
// Counts a record already added as one after a break in its chain.
void add_after_break(shift_stats &stats, const log_record &record);
shift_summary summarize(const shift_stats &stats);

void print_report_text(std::FILE *out, const shift_stats &stats, const shift_summary &summary);
void print_report_json(std::FILE *out, const shift_stats &stats, const shift_summary &summary);
// The CSV's header and one record's row, CRLF-ended as RFC 4180 has it.
void print_csv_header(std::FILE *out);
void print_csv_row(std::FILE *out, const log_record &record);
void print_report_html(std::FILE *out, const shift_stats &stats, const shift_summary &summary);

// HTML text of log text; a byte that is no valid UTF-8 becomes U+FFFD. (Its
// JSON strings are print_json_string's.)
void print_html_text(std::FILE *out, const char *text);
// The stations' sections: text, and the page's.
void print_stations_text(std::FILE *out, const shift_stats &stats, const shift_summary &summary);
void print_stations_html(std::FILE *out, const shift_stats &stats, const shift_summary &summary);
// The station of that number, or instead when it names none.
inline const char *station_name(const shift_stats &stats, std::uint32_t number, const char *instead)
{
    const std::string *name = number < stats.station_names.size() ? stats.station_names[number] : nullptr;
    return name && !name->empty() ? name->c_str() : instead;
}
// "19 units, 23 records": the two counts apart, said plainly.
std::string units_and_records(std::uint64_t units, std::uint64_t records);

// Reads the request's logs, merged by time and filtered by its bounds,
// device, order and lot, into stats, with each log's chain; with csv, prints each record's row there
// instead. Lines that are no record are named on notes. When a chain is
// broken, the logs are read once more to count the records after its break.
// False when a log cannot be opened (said on notes).
bool read_logs(const report_request &request, shift_stats &stats, std::FILE *notes, std::FILE *csv);

