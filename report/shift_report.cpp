#include "report/shift_report.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "audit/log_stream.h"

namespace {

const char *const OTHER_REASONS = "(other)";

// "C-N, direction" for a fail, the reason for an error.
std::string detail_of(const log_record &record)
{
    if (record.result != LOG_FAIL)
        return record.why;
    std::string fields;
    for (int i = 0; i < LOG_FIELD_COUNT; i++) {
        if (record.differs & (1u << i)) {
            if (!fields.empty())
                fields += ", ";
            fields += LOG_FIELD_LABELS[i];
        }
    }
    return fields;
}

void note_trouble(shift_stats &stats, unit_state &unit, const log_record &record)
{
    if (unit.troubled == NOT_TROUBLED) {
        unit.troubled = static_cast<std::uint32_t>(stats.troubled.size());
        troubled_unit entry;
        entry.idnum = record.idnum;
        entry.device = record.device;
        entry.first_time = record.time_text;
        stats.troubled.push_back(std::move(entry));
    }
    troubled_unit &entry = stats.troubled[unit.troubled];
    entry.fails += record.result == LOG_FAIL;
    entry.errors += record.result == LOG_ERROR;
    entry.last_result = record.result;
    entry.last_detail = detail_of(record);
}

void add_unit_record(shift_stats &stats, const log_record &record)
{
    const auto found = stats.units.try_emplace(record.idnum, unit_state{});
    unit_state &unit = found.first->second;
    if (found.second) {
        unit.first_result = static_cast<std::uint8_t>(record.result);
        unit.troubled = NOT_TROUBLED;
    }
    unit.last_result = static_cast<std::uint8_t>(record.result);
    if (record.result == LOG_FAIL || record.result == LOG_ERROR)
        note_trouble(stats, unit, record);
    else if (unit.troubled != NOT_TROUBLED)
        stats.troubled[unit.troubled].last_result = record.result;
}

void add_reason(shift_stats &stats, const char *why)
{
    auto found = stats.errors_by_reason.find(why);
    if (found != stats.errors_by_reason.end())
        found->second++;
    else if (stats.errors_by_reason.size() < REASONS_KEPT_MAX)
        stats.errors_by_reason.emplace(why, 1);
    else
        stats.errors_by_reason[OTHER_REASONS]++;
}

bool wanted(const report_request &request, const log_record &record)
{
    if (request.has_since && record.time < request.since)
        return false;
    if (request.has_until && record.time > request.until)
        return false;
    return !request.device || request.device[0] == '\0' || std::strcmp(request.device, record.device) == 0;
}

} // namespace

void add_record(shift_stats &stats, const log_record &record)
{
    if (stats.totals.records == 0 || record.time < stats.first_time)
        stats.first_time = record.time;
    if (stats.totals.records == 0 || record.time > stats.last_time)
        stats.last_time = record.time;
    stats.totals.add(record.result);
    stats.by_device[record.device].add(record.result);
    if (record.station[0] != '\0')
        stats.by_station[record.station].add(record.result);
    stats.by_hour[record.time >= 0 ? record.time / 3600 : (record.time - 3599) / 3600].add(record.result);
    if (record.has_idnum)
        add_unit_record(stats, record);
    if (record.result == LOG_FAIL) {
        for (int i = 0; i < LOG_FIELD_COUNT; i++)
            stats.failures_by_field[i] += (record.differs >> i) & 1u;
    }
    if (record.result == LOG_ERROR)
        add_reason(stats, record.why);
    if (record.has_secs)
        stats.cycle_secs.push_back(static_cast<float>(record.secs));
}

double quantile_of_sorted(const std::vector<float> &sorted, double q)
{
    if (sorted.empty())
        return -1;
    const double at = q * static_cast<double>(sorted.size() - 1);
    const std::size_t below = static_cast<std::size_t>(at);
    const std::size_t above = std::min(below + 1, sorted.size() - 1);
    const double share = at - static_cast<double>(below);
    return sorted[below] + (sorted[above] - sorted[below]) * share;
}

shift_summary summarize(shift_stats &stats)
{
    shift_summary summary;
    summary.units = stats.units.size();
    for (const auto &unit : stats.units) {
        summary.first_pass += unit.second.first_result == LOG_PASS;
        summary.final_pass += unit.second.last_result == LOG_PASS;
    }
    if (summary.units > 0) {
        summary.first_pass_yield = static_cast<double>(summary.first_pass) / static_cast<double>(summary.units);
        summary.final_yield = static_cast<double>(summary.final_pass) / static_cast<double>(summary.units);
    }
    const std::int64_t span = stats.last_time - stats.first_time;
    if (span > 0)
        summary.units_per_hour = static_cast<double>(summary.units) * 3600.0 / static_cast<double>(span);
    std::sort(stats.cycle_secs.begin(), stats.cycle_secs.end());
    summary.cycle_median = quantile_of_sorted(stats.cycle_secs, 0.5);
    summary.cycle_p90 = quantile_of_sorted(stats.cycle_secs, 0.9);
    return summary;
}

bool read_logs(const report_request &request, shift_stats &stats, std::FILE *notes, std::FILE *csv)
{
    merged_logs logs(notes);
    if (!logs.open(request.logs))
        return false;
    if (csv)
        print_csv_header(csv);
    while (const log_record *record = logs.next()) {
        if (!wanted(request, *record))
            continue;
        if (csv)
            print_csv_row(csv, *record);
        else
            add_record(stats, *record);
    }
    stats.skipped = logs.skipped();
    return true;
}
