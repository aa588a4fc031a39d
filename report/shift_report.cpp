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
        entry.device = log_record_box(record);
        entry.first_time = record.time_text;
        stats.troubled.push_back(std::move(entry));
    }
    troubled_unit &entry = stats.troubled[unit.troubled];
    entry.fails += record.result == LOG_FAIL;
    entry.errors += record.result == LOG_ERROR;
    entry.last_result = record.result;
    entry.last_detail = detail_of(record);
}

unit_state *add_unit_record(shift_stats &stats, const log_record &record, bool &new_unit)
{
    const auto found = stats.units.try_emplace(record.idnum, unit_state{});
    unit_state &unit = found.first->second;
    new_unit = found.second;
    if (found.second) {
        unit.first_result = static_cast<std::uint8_t>(record.result);
        unit.troubled = NOT_TROUBLED;
    }
    unit.last_result = static_cast<std::uint8_t>(record.result);
    if (record.result == LOG_FAIL || record.result == LOG_ERROR)
        note_trouble(stats, unit, record);
    else if (unit.troubled != NOT_TROUBLED)
        stats.troubled[unit.troubled].last_result = record.result;
    return &unit;
}

std::string unit_pair(const std::string &group, const char *idnum)
{
    std::string pair = group;
    pair.push_back('\0');
    return pair + idnum;
}

// The record into its group; last_group is its unit's group so far (null
// for a record of no unit).
void add_to_group(record_groups &groups, const char *key, const log_record &record, bool new_unit,
                  std::uint32_t *last_group)
{
    auto found = groups.groups.find(key);
    if (found == groups.groups.end()) {
        found = groups.groups.emplace(key, group_counts{}).first;
        found->second.number = static_cast<std::uint32_t>(groups.names.size());
        groups.names.push_back(&found->first);
    }
    group_counts &group = found->second;
    group.counts.add(record.result);
    if (!last_group || *last_group == group.number)
        return;
    if (new_unit) {
        group.units++;
    } else {
        // A unit in more than one group: its pairs, the one it leaves too.
        groups.unit_pairs.insert(unit_pair(*groups.names[*last_group], record.idnum));
        if (groups.unit_pairs.insert(unit_pair(found->first, record.idnum)).second)
            group.units++;
    }
    *last_group = group.number;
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
    if (request.order && std::strcmp(request.order, record.order) != 0)
        return false;
    if (request.lot && std::strcmp(request.lot, record.lot) != 0)
        return false;
    // A box is asked for by its name or its device, whichever the records say.
    return !request.device || request.device[0] == '\0' || std::strcmp(request.device, record.device) == 0 ||
           std::strcmp(request.device, record.box) == 0;
}

} // namespace

void add_record(shift_stats &stats, const log_record &record)
{
    if (stats.totals.records == 0 || record.time < stats.first_time)
        stats.first_time = record.time;
    if (stats.totals.records == 0 || record.time > stats.last_time)
        stats.last_time = record.time;
    stats.totals.add(record.result);
    stats.by_device[log_record_box(record)].add(record.result);
    if (record.station[0] != '\0')
        stats.by_station[record.station].add(record.result);
    stats.by_hour[record.time >= 0 ? record.time / 3600 : (record.time - 3599) / 3600].add(record.result);
    bool new_unit = false;
    unit_state *unit = record.has_idnum ? add_unit_record(stats, record, new_unit) : nullptr;
    add_to_group(stats.by_order, record.order, record, new_unit, unit ? &unit->order : nullptr);
    add_to_group(stats.by_recipe, record.recipe, record, new_unit, unit ? &unit->recipe : nullptr);
    if (record.result == LOG_FAIL) {
        for (int i = 0; i < LOG_FIELD_COUNT; i++)
            stats.failures_by_field[i] += (record.differs >> i) & 1u;
    }
    if (record.result == LOG_ERROR)
        add_reason(stats, record.why);
    if (record.has_secs)
        stats.cycle_secs.add(record.secs);
}

shift_summary summarize(const shift_stats &stats)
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
    summary.cycle_median = stats.cycle_secs.quantile(0.5);
    summary.cycle_p90 = stats.cycle_secs.quantile(0.9);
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
    const std::vector<std::vector<station_chain>> chains = logs.chains();
    for (std::size_t i = 0; i < chains.size(); i++) {
        for (const station_chain &chain : chains[i]) {
            const bool several = std::count_if(chains[i].begin(), chains[i].end(), [&chain](const station_chain &other) {
                                     return other.station == chain.station;
                                 }) > 1;
            stats.chains.push_back(log_chain_state{request.logs[i], chain.station, chains[i].size() > 1, chain.number,
                                                   several, chain.verdict});
        }
    }
    return true;
}
