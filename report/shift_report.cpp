/*
 * Folds audit-log records into shift_stats as they stream. add_record adds each record to the
 * totals and to the per-box, per-station, per-hour, per-order and per-recipe counts, and tracks
 * each unit's first and last result, its troubled entry and the stations it visited. read_logs
 * feeds add_record from the merged logs (or prints CSV rows instead) and then collects every
 * chain's verdict. When a chain is broken, it reads the logs a second time, no further than the
 * first reading went, and add_after_break marks the records at or past the break line. summarize
 * runs once all records are in and derives yields, throughput and cycle-time quantiles.
 */
#include "report/shift_report.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "audit/log_stream.h"

namespace {

// The errors_by_reason key that holds every reason arriving after REASONS_KEPT_MAX distinct ones
// are kept.
const char *const OTHER_REASONS = "(other)";

// "C-N, direction" for a fail, the reason for an error.
std::string detail_of(const log_record &record)
{
    // note_trouble never calls this for an interrupted record, so only an error reaches this
    // branch.
    if (record.result != LOG_FAIL)
        return record.why;
    std::string fields;
    for (int i = 0; i < LOG_FIELD_COUNT; i++) {
        // Each set bit of differs names one field; differs 0b101 gives the labels of fields 0 and
        // 2, joined by ", ". With no bit set, the result is empty.
        if (record.differs & (1u << i)) {
            if (!fields.empty())
                fields += ", ";
            fields += LOG_FIELD_LABELS[i];
        }
    }
    return fields;
}

void note_trouble(shift_stats &stats, unit_state &unit, std::uint32_t station, const log_record &record)
{
    // The unit's first non-pass record makes its entry; station, device and first_time stay as
    // that record gave them.
    if (unit.troubled == NOT_TROUBLED) {
        unit.troubled = static_cast<std::uint32_t>(stats.troubled.size());
        troubled_unit entry;
        entry.idnum = record.idnum;
        entry.station = station;
        entry.device = log_record_box(record);
        entry.first_time = record.time_text;
        stats.troubled.push_back(std::move(entry));
    }
    // A deque's push_back leaves references to existing elements valid, so this reference stays
    // valid for the rest of the call.
    troubled_unit &entry = stats.troubled[unit.troubled];
    entry.fails += record.result == LOG_FAIL;
    entry.errors += record.result == LOG_ERROR;
    entry.last_result = record.result;
    if (record.result == LOG_INTERRUPTED) {
        entry.interrupted++;
        // operator[] makes the entry on the unit's first interruption, and later ones overwrite
        // it. memcpy copies all LOG_TIME_SIZE bytes, so time_text must hold that many.
        interruption &last = stats.interruptions[unit.troubled];
        std::memcpy(last.time, record.time_text, sizeof last.time);
        last.device = record.device;
    } else {
        // An interruption leaves last_detail as the earlier fail's or error's.
        entry.last_detail = detail_of(record);
    }
}

std::string station_key(std::uint32_t station, const char *idnum)
{
    // The station's raw four bytes are written with their length, so a zero byte in the number
    // does not end the key. Because that prefix has a fixed length, two different (station, IDNum)
    // pairs cannot make the same key.
    return std::string(reinterpret_cast<const char *>(&station), sizeof station) + idnum;
}

// The unit's results at the record's station. A unit seen at one station
// keeps them in its state alone; at its first record elsewhere, its results
// so far go to the first station's entry and each station keeps its own.
void note_station(shift_stats &stats, unit_state &unit, bool new_unit, std::uint32_t station, const log_record &record)
{
    const auto result = static_cast<std::uint8_t>(record.result);
    // The caller has already set first_result; the unit's first station is simply remembered.
    if (new_unit) {
        unit.station = station;
        return;
    }
    if (!(unit.flags & UNIT_AT_SEVERAL_STATIONS)) {
        if (unit.station == station)
            return;
        // unit.last_result still holds the previous record's result, because add_unit_record
        // updates it only after this call. That is what moves the first station's results
        // correctly.
        unit.flags |= UNIT_AT_SEVERAL_STATIONS;
        stats.units_at_stations.emplace(station_key(unit.station, record.idnum),
                                        unit_at_station{unit.station, unit.first_result, unit.last_result});
    }
    // A station already in the map keeps its first result. Example: FAIL at 1, PASS at 1, then
    // PASS at 2 gives (1, FAIL, PASS) and (2, PASS, PASS).
    const auto found =
        stats.units_at_stations.try_emplace(station_key(station, record.idnum), unit_at_station{station, result, result});
    found.first->second.last_result = result;
}

unit_state *add_unit_record(shift_stats &stats, const log_record &record, std::uint32_t station, bool &new_unit)
{
    // unit_state{} is built only when the IDNum is new; found.second says whether it was.
    const auto found = stats.units.try_emplace(record.idnum, unit_state{});
    unit_state &unit = found.first->second;
    new_unit = found.second;
    if (found.second) {
        unit.first_result = static_cast<std::uint8_t>(record.result);
        // unit_state{} would leave troubled at 0, which is a valid index.
        unit.troubled = NOT_TROUBLED;
    }
    note_station(stats, unit, new_unit, station, record);
    unit.last_result = static_cast<std::uint8_t>(record.result);
    if (record.result != LOG_PASS)
        note_trouble(stats, unit, station, record);
    else if (unit.troubled != NOT_TROUBLED)
        stats.troubled[unit.troubled].last_result = record.result;
    return &unit;
}

station_stats &station_of(shift_stats &stats, const char *name)
{
    auto found = stats.by_station.find(name);
    if (found == stats.by_station.end()) {
        // std::map nodes never move, so station_names can point at the keys. Numbers start at 1
        // because index 0 holds the nullptr.
        found = stats.by_station.emplace(name, station_stats{}).first;
        found->second.number = static_cast<std::uint32_t>(stats.station_names.size());
        stats.station_names.push_back(&found->first);
    }
    return found->second;
}

std::int64_t hour_of(std::int64_t time)
{
    // Floors for times before 1970: -1 gives (-1-3599)/3600 = -1, not 0.
    return time >= 0 ? time / 3600 : (time - 3599) / 3600;
}

std::string unit_pair(const std::string &group, const char *idnum)
{
    std::string pair = group;
    // The zero byte keeps group "ab" with unit "c" apart from group "a" with unit "bc". Keys come
    // from C strings, so no group name holds a zero byte.
    pair.push_back('\0');
    return pair + idnum;
}

// The record into its group; last_group is its unit's group so far (null
// for a record of no unit).
void add_to_group(record_groups &groups, const char *key, const log_record &record, bool new_unit,
                  std::uint32_t *last_group)
{
    // The transparent std::less<> lets find take the C string without building a std::string.
    auto found = groups.groups.find(key);
    if (found == groups.groups.end()) {
        found = groups.groups.emplace(key, group_counts{}).first;
        found->second.number = static_cast<std::uint32_t>(groups.names.size());
        groups.names.push_back(&found->first);
    }
    group_counts &group = found->second;
    group.counts.add(record.result);
    // A record of no unit, or one in its unit's current group, adds to the counts alone.
    if (!last_group || *last_group == group.number)
        return;
    if (new_unit) {
        // A unit's first group needs no pair, so a unit that stays in one group stores nothing
        // here.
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
    // Once the map is full, new reasons go to "(other)". That key itself can push the map one past
    // REASONS_KEPT_MAX.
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
    // Both bounds are inclusive, and order and lot must match exactly.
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
    // The first record sets both bounds whatever its time.
    if (stats.totals.records == 0 || record.time < stats.first_time)
        stats.first_time = record.time;
    if (stats.totals.records == 0 || record.time > stats.last_time)
        stats.last_time = record.time;
    stats.totals.add(record.result);
    stats.by_device[log_record_box(record)].add(record.result);
    station_stats &station = station_of(stats, record.station);
    station.counts.add(record.result);
    station.by_device[log_record_box(record)].add(record.result);
    stats.by_hour[hour_of(record.time)].add(record.result);
    bool new_unit = false;
    // A record without an IDNum adds to no unit, and add_to_group gets null for it.
    unit_state *unit = record.has_idnum ? add_unit_record(stats, record, station.number, new_unit) : nullptr;
    add_to_group(stats.by_order, record.order, record, new_unit, unit ? &unit->order : nullptr);
    add_to_group(stats.by_recipe, record.recipe, record, new_unit, unit ? &unit->recipe : nullptr);
    if (record.result == LOG_FAIL) {
        // Only fails add to the per-field counts, one for each differing field.
        for (int i = 0; i < LOG_FIELD_COUNT; i++)
            stats.failures_by_field[i] += (record.differs >> i) & 1u;
    }
    if (record.result == LOG_ERROR)
        add_reason(stats, record.why);
    if (record.has_secs)
        stats.cycle_secs.add(record.secs);
}

void add_after_break(shift_stats &stats, const log_record &record)
{
    // Each lookup below uses find and never creates an entry; a key missing from the maps is
    // skipped.
    stats.totals.after_break++;
    const auto device = stats.by_device.find(record.device);
    if (device != stats.by_device.end())
        device->second.after_break++;
    const auto station = stats.by_station.find(record.station);
    if (station != stats.by_station.end()) {
        station->second.counts.after_break++;
        const auto box = station->second.by_device.find(record.device);
        if (box != station->second.by_device.end())
            box->second.after_break++;
    }
    const auto hour = stats.by_hour.find(hour_of(record.time));
    if (hour != stats.by_hour.end())
        hour->second.after_break++;
    const auto unit = record.has_idnum ? stats.units.find(record.idnum) : stats.units.end();
    // Any one record after a break flags the unit's troubled entry.
    if (unit != stats.units.end() && unit->second.troubled != NOT_TROUBLED)
        stats.troubled[unit->second.troubled].after_break = true;
    // Only fails naming at least one field count here, as in failures_by_field.
    stats.failures_after_break += record.result == LOG_FAIL && record.differs != 0;
    stats.cycle_secs_after_break += record.has_secs;
}

void unit_yields::settle()
{
    // With no units, both yields stay at -1, meaning undefined. Example: 17 first-pass units of 19
    // gives about 0.895.
    if (units > 0) {
        first_pass_yield = static_cast<double>(first_pass) / static_cast<double>(units);
        final_yield = static_cast<double>(final_pass) / static_cast<double>(units);
    }
}

shift_summary summarize(const shift_stats &stats)
{
    shift_summary summary;
    unit_yields all;
    // Sized to include the unused slot 0, so the station numbers index the vector directly.
    summary.stations.resize(stats.station_names.size());
    for (const auto &unit : stats.units) {
        const unit_state &state = unit.second;
        all.add(state.first_result, state.last_result);
        if (!(state.flags & UNIT_AT_SEVERAL_STATIONS))
            summary.stations[state.station].add(state.first_result, state.last_result);
    }
    // A unit seen at several stations counts once at each of them, but only once in the overall
    // figures.
    for (const auto &unit : stats.units_at_stations)
        summary.stations[unit.second.station].add(unit.second.first_result, unit.second.last_result);
    all.settle();
    for (unit_yields &station : summary.stations)
        station.settle();
    summary.units = all.units;
    summary.first_pass = all.first_pass;
    summary.final_pass = all.final_pass;
    summary.first_pass_yield = all.first_pass_yield;
    summary.final_yield = all.final_yield;
    const std::int64_t span = stats.last_time - stats.first_time;
    // Example: 120 units over a 7200 s span give 60. A single timestamp gives a span of 0 and
    // leaves -1.
    if (span > 0)
        summary.units_per_hour = static_cast<double>(summary.units) * 3600.0 / static_cast<double>(span);
    summary.cycle_median = stats.cycle_secs.quantile(0.5);
    summary.cycle_p90 = stats.cycle_secs.quantile(0.9);
    return summary;
}

namespace {

// The line of each log's chains where it broke; 0 for an intact chain.
using break_lines = std::vector<std::vector<unsigned long>>;

// The second reading: the records after a break, as the first counted them.
// A log still being appended to may have grown: what the first reading did
// not count is left out.
bool count_after_breaks(const report_request &request, shift_stats &stats, const break_lines &breaks,
                        std::uint64_t records_read, std::FILE *notes)
{
    merged_logs logs(nullptr);
    if (!logs.open(request.logs)) {
        std::fprintf(notes, "torvactl: cannot read the logs again to find the records after the break\n");
        return false;
    }
    // Stops at the first reading's record count, so records appended since are left out.
    for (std::uint64_t read = 0; read < records_read; read++) {
        const log_record *record = logs.next();
        if (!record)
            break;
        // A chain begun since the first reading has no break known.
        const std::vector<unsigned long> &log_breaks = breaks[logs.last_log()];
        const std::size_t chain = logs.last_chain();
        // A chain or log index beyond the known breaks counts as intact (0).
        const unsigned long broke_at = chain < log_breaks.size() ? log_breaks[chain] : 0;
        // Applying wanted again keeps this to the records add_record counted.
        if (broke_at != 0 && logs.last_line() >= broke_at && wanted(request, *record))
            add_after_break(stats, *record);
    }
    return true;
}

} // namespace

bool read_logs(const report_request &request, shift_stats &stats, std::FILE *notes, std::FILE *csv)
{
    merged_logs logs(notes);
    if (!logs.open(request.logs))
        return false;
    if (csv)
        print_csv_header(csv);
    std::uint64_t records_read = 0;
    while (const log_record *record = logs.next()) {
        // This counts every record, filtered ones too, because the second reading walks the same
        // merged sequence by position.
        records_read++;
        if (!wanted(request, *record))
            continue;
        if (csv)
            print_csv_row(csv, *record);
        else
            add_record(stats, *record);
    }
    stats.skipped = logs.skipped();
    const std::vector<std::vector<station_chain>> chains = logs.chains();
    break_lines breaks(chains.size());
    bool broken = false;
    for (std::size_t i = 0; i < chains.size(); i++) {
        for (const station_chain &chain : chains[i]) {
            // Marks a station with more than one chain in this log, so its chain number is shown.
            const bool several = std::count_if(chains[i].begin(), chains[i].end(), [&chain](const station_chain &other) {
                                     return other.station == chain.station;
                                 }) > 1;
            stats.chains.push_back(log_chain_state{request.logs[i], chain.station, chains[i].size() > 1, chain.number,
                                                   several, chain.verdict});
            const bool intact = chain.verdict.kind == CHAIN_INTACT;
            // An intact chain gets 0, which count_after_breaks reads as no break.
            breaks[i].push_back(intact ? 0 : chain.verdict.break_line);
            broken = broken || !intact;
        }
    }
    // In CSV mode no counts are kept, so the second reading is skipped. Otherwise it runs only
    // when some chain is broken.
    return !broken || csv || count_after_breaks(request, stats, breaks, records_read, notes);
}
