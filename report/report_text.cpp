// The report as text for the terminal.
#include <algorithm>
#include <cstring>

#include "audit/json_text.h"
#include "report/shift_report.h"

namespace {

// Width of the label column. Continuation lines are padded by the same width, so their text lines
// up under the first line's.
const int LABEL_WIDTH = 14;
// Caps on the lines of error reasons and interrupted units; the rest are counted in one line.
const std::size_t REASONS_SHOWN = 10;
const std::size_t INTERRUPTED_SHOWN = 100;

void print_percent_or_dash(std::FILE *out, const char *label, double fraction)
{
    // A negative fraction means the yield is not defined and prints a dash; 0.953 prints as 95.3
    // %.
    if (fraction < 0)
        std::fprintf(out, "%s -", label);
    else
        std::fprintf(out, "%s %.1f %%", label, fraction * 100);
}

// Reasons, most frequent first.
std::vector<std::pair<std::string, std::uint64_t>> reasons_by_count(const shift_stats &stats)
{
    // Copied into a vector to sort by count, highest first. stable_sort keeps tied reasons in the
    // order the source container gives them.
    std::vector<std::pair<std::string, std::uint64_t>> reasons(stats.errors_by_reason.begin(),
                                                               stats.errors_by_reason.end());
    std::stable_sort(reasons.begin(), reasons.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    return reasons;
}

void print_reasons_text(std::FILE *out, const shift_stats &stats)
{
    const auto reasons = reasons_by_count(stats);
    std::fprintf(out, "%-*s", LABEL_WIDTH, "error reasons");
    if (reasons.empty())
        std::fputs("-\n", out);
    // The first reason goes on the label's line (padding width 0), and later ones are padded by
    // LABEL_WIDTH. The remainder line is indented LABEL_WIDTH plus 8, for the six-digit count and
    // two spaces, so it starts under the reasons.
    for (std::size_t i = 0; i < reasons.size() && i < REASONS_SHOWN; i++) {
        const char *reason = reasons[i].first.empty() ? "(no reason given)" : reasons[i].first.c_str();
        std::fprintf(out, "%*s%6llu  %s\n", i == 0 ? 0 : LABEL_WIDTH, "", print_count(reasons[i].second),
                     terminal_text(reason).c_str());
    }
    if (reasons.size() > REASONS_SHOWN)
        std::fprintf(out, "%*s%zu other reasons\n", LABEL_WIDTH + 8, "", reasons.size() - REASONS_SHOWN);
}

void print_devices_text(std::FILE *out, const std::map<std::string, result_counts> &by_device)
{
    // The name column is as wide as the widest box name in terminal columns, and at least 3 for
    // the header. Each row is padded by width minus the columns terminal_text reports, so names
    // with escaped or wide characters still line up.
    std::size_t width = 3;
    for (const auto &device : by_device) {
        std::size_t columns = 0;
        terminal_text(device.first.c_str(), &columns);
        width = std::max(width, columns);
    }
    std::fprintf(out, "%-*s  %8s %8s %8s %8s %12s\n", static_cast<int>(width), "box", "records", "passed", "failed",
                 "errors", "interrupted");
    for (const auto &device : by_device) {
        const result_counts &c = device.second;
        std::size_t columns = 0;
        const std::string name = terminal_text(device.first.empty() ? "-" : device.first.c_str(), &columns);
        std::fprintf(out, "%s%*s  %8llu %8llu %8llu %8llu %12llu\n", name.c_str(),
                     static_cast<int>(width - columns), "", print_count(c.records), print_count(c.by_result[LOG_PASS]),
                     print_count(c.by_result[LOG_FAIL]), print_count(c.by_result[LOG_ERROR]),
                     print_count(c.by_result[LOG_INTERRUPTED]));
    }
}

void print_chains_text(std::FILE *out, const shift_stats &stats)
{
    for (const log_chain_state &chain : stats.chains) {
        const chain_verdict &verdict = chain.verdict;
        std::fprintf(out, "%-*s", LABEL_WIDTH, "chain");
        print_escaped(out, chain.log.c_str());
        if (chain.among_several) {
            std::fputs(" station ", out);
            print_escaped(out, chain.station.empty() ? "(none)" : chain.station.c_str());
        }
        if (chain.station_has_several)
            std::fprintf(out, " chain %u", chain.number);
        // A verdict other than CHAIN_INTACT is reported as broken, with its line and detail; an
        // intact chain with no head has nothing chained yet.
        if (verdict.kind != CHAIN_INTACT)
            std::fprintf(out, ": BROKEN at line %lu: %s\n", verdict.break_line, terminal_text(verdict.detail).c_str());
        else if (!verdict.has_head)
            std::fputs(": no chain yet\n", out);
        else
            std::fprintf(out, ": intact, %llu records, head %s\n", print_count(verdict.records), verdict.head);
    }
}

void print_orders_text(std::FILE *out, const shift_stats &stats)
{
    const auto &orders = stats.by_order.groups;
    // The order table is left out when no order is known: there are no groups, or only the one for
    // records that name none.
    if (orders.empty() || (orders.size() == 1 && orders.begin()->first.empty()))
        return;
    int width = 5;
    for (const auto &order : orders)
        width = std::max(width, static_cast<int>(order.first.size()));
    std::fprintf(out, "\n%-*s  %8s %8s %8s %8s %8s %12s\n", width, "order", "records", "units", "passed", "failed",
                 "errors", "interrupted");
    for (const auto &order : orders) {
        const result_counts &c = order.second.counts;
        const char *name = order.first.empty() ? "-" : order.first.c_str();
        print_escaped(out, name);
        // The padding is the width minus the name's byte length, the measure used to find width.
        std::fprintf(out, "%*s  %8llu %8llu %8llu %8llu %8llu %12llu\n", width - static_cast<int>(std::strlen(name)),
                     "", print_count(c.records), print_count(order.second.units), print_count(c.by_result[LOG_PASS]),
                     print_count(c.by_result[LOG_FAIL]), print_count(c.by_result[LOG_ERROR]),
                     print_count(c.by_result[LOG_INTERRUPTED]));
    }
}

// Units apart from records, the results of the records, and the yields of
// the units: of the whole, or of one station.
void print_results_text(std::FILE *out, const result_counts &counts, std::uint64_t units, double first_pass_yield,
                        double final_yield)
{
    std::fprintf(out, "%-*s%s\n", LABEL_WIDTH, "units", units_and_records(units, counts.records).c_str());
    std::fprintf(out, "%-*spassed %llu   failed %llu   errors %llu   interrupted %llu\n", LABEL_WIDTH, "results",
                 print_count(counts.by_result[LOG_PASS]), print_count(counts.by_result[LOG_FAIL]),
                 print_count(counts.by_result[LOG_ERROR]), print_count(counts.by_result[LOG_INTERRUPTED]));
    if (counts.after_break > 0)
        std::fprintf(out, "%-*s%llu of these records come after a break in their chain: they may have been altered\n",
                     LABEL_WIDTH, "after break", print_count(counts.after_break));
    std::fprintf(out, "%-*s", LABEL_WIDTH, "yield");
    print_percent_or_dash(out, "first pass", first_pass_yield);
    print_percent_or_dash(out, "   final", final_yield);
}

// The units to look at again: their last record may have left them half
// programmed.
void print_interrupted_text(std::FILE *out, const shift_stats &stats)
{
    // Lists each troubled unit with an interrupted record. Its last interruption is looked up in
    // stats.interruptions by the unit's index in troubled. The first line carries the label, and
    // past INTERRUPTED_SHOWN units only a count follows.
    const bool several_stations = stats.by_station.size() > 1;
    std::size_t shown = 0, more = 0;
    for (std::size_t i = 0; i < stats.troubled.size(); i++) {
        const troubled_unit &unit = stats.troubled[i];
        if (unit.interrupted == 0)
            continue;
        if (shown == INTERRUPTED_SHOWN) {
            more++;
            continue;
        }
        const interruption &last = stats.interruptions.at(static_cast<std::uint32_t>(i));
        std::string line = unit.idnum + " at " + last.time + " on " + (last.device.empty() ? "-" : last.device);
        if (several_stations)
            line += std::string(", station ") + station_name(stats, unit.station, "(none)");
        line += std::string(", last result ") + LOG_RESULT_NAMES[unit.last_result];
        std::fprintf(out, "%-*s%s\n", LABEL_WIDTH, shown == 0 ? "interrupted" : "", terminal_text(line.c_str()).c_str());
        shown++;
    }
    if (more > 0)
        std::fprintf(out, "%*s%zu more units interrupted (report --csv has every record)\n", LABEL_WIDTH, "", more);
}

} // namespace

std::string units_and_records(std::uint64_t units, std::uint64_t records)
{
    char text[128];
    // For 40 units and 46 records this gives "40 units, 46 records: each try at a unit is a
    // record". For 1 and 1 it gives "1 unit, 1 record", since the note appears only when the two
    // counts differ.
    std::snprintf(text, sizeof text, "%llu %s, %llu %s%s", print_count(units), units == 1 ? "unit" : "units",
                  print_count(records), records == 1 ? "record" : "records",
                  units == records ? "" : ": each try at a unit is a record");
    return text;
}

void print_stations_text(std::FILE *out, const shift_stats &stats, const shift_summary &summary)
{
    // Only with two or more stations. Each station's yields come from summary.stations at that
    // station's number.
    if (stats.by_station.size() < 2)
        return;
    for (const auto &station : stats.by_station) {
        const unit_yields &yields = summary.stations[station.second.number];
        std::fprintf(out, "\n%-*s", LABEL_WIDTH, "station");
        print_escaped(out, station.first.empty() ? "(none)" : station.first.c_str());
        std::fputc('\n', out);
        print_results_text(out, station.second.counts, yields.units, yields.first_pass_yield, yields.final_yield);
        std::fputs("\n\n", out);
        print_devices_text(out, station.second.by_device);
    }
}

// The terminal report in order: chains, counts, span, rate, cycle times, failed fields, reasons,
// interrupted units, boxes, orders and stations.
void print_report_text(std::FILE *out, const shift_stats &stats, const shift_summary &summary)
{
    const result_counts &totals = stats.totals;
    print_chains_text(out, stats);
    std::fprintf(out, "%-*s%llu", LABEL_WIDTH, "records", print_count(totals.records));
    if (stats.skipped > 0)
        std::fprintf(out, "   (%lu %s skipped: no record)", stats.skipped, stats.skipped == 1 ? "line" : "lines");
    std::fputc('\n', out);
    print_results_text(out, totals, summary.units, summary.first_pass_yield, summary.final_yield);
    if (totals.records > 0) {
        char first[LOG_TIME_SIZE], last[LOG_TIME_SIZE];
        format_log_time(stats.first_time, first);
        format_log_time(stats.last_time, last);
        std::fprintf(out, "\n%-*s%s to %s", LABEL_WIDTH, "span", first, last);
    }
    std::fprintf(out, "\n%-*s", LABEL_WIDTH, "units/hour");
    // A negative rate or median means the figure is not defined, so a dash is printed.
    if (summary.units_per_hour < 0)
        std::fputs("-", out);
    else
        std::fprintf(out, "%.1f", summary.units_per_hour);
    std::fprintf(out, "\n%-*s", LABEL_WIDTH, "cycle time");
    if (summary.cycle_median < 0)
        std::fputs("- (no record gives secs)", out);
    else
        std::fprintf(out, "median %.1f s   p90 %.1f s   (%llu %s)", summary.cycle_median, summary.cycle_p90,
                     print_count(stats.cycle_secs.count()), stats.cycle_secs.count() == 1 ? "record" : "records");
    std::fprintf(out, "\n%-*s", LABEL_WIDTH, "failed fields");
    const char *separator = "";
    for (int i = 0; i < LOG_FIELD_COUNT; i++) {
        if (stats.failures_by_field[i] > 0) {
            std::fprintf(out, "%s%s %llu", separator, LOG_FIELD_LABELS[i], print_count(stats.failures_by_field[i]));
            separator = "   ";
        }
    }
    // An empty separator means no field had failures, so a dash ends the line instead.
    std::fputs(*separator ? "\n" : "-\n", out);
    print_reasons_text(out, stats);
    print_interrupted_text(out, stats);
    if (!stats.by_device.empty()) {
        std::fputc('\n', out);
        print_devices_text(out, stats.by_device);
    }
    print_orders_text(out, stats);
    print_stations_text(out, stats, summary);
}
