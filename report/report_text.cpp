// The report as text for the terminal and as one JSON object.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "audit/json_text.h"
#include "report/shift_report.h"

namespace {

const int LABEL_WIDTH = 14;
const std::size_t REASONS_SHOWN = 10;

void print_percent_or_dash(std::FILE *out, const char *label, double fraction)
{
    if (fraction < 0)
        std::fprintf(out, "%s -", label);
    else
        std::fprintf(out, "%s %.1f %%", label, fraction * 100);
}

// Null for a figure that is not defined, and for one that is no JSON number.
void print_json_number_or_null(std::FILE *out, double value, const char *format)
{
    if (!(value >= 0) || !std::isfinite(value))
        std::fputs("null", out);
    else
        std::fprintf(out, format, value);
}

void print_json_string_or_null(std::FILE *out, const char *text)
{
    if (text[0] == '\0')
        std::fputs("null", out);
    else
        print_json_string(out, text);
}

void print_counts_json(std::FILE *out, const result_counts &counts)
{
    std::fprintf(out, "\"records\": %llu, \"passed\": %llu, \"failed\": %llu, \"errors\": %llu, \"interrupted\": %llu",
                 print_count(counts.records), print_count(counts.by_result[LOG_PASS]),
                 print_count(counts.by_result[LOG_FAIL]), print_count(counts.by_result[LOG_ERROR]),
                 print_count(counts.by_result[LOG_INTERRUPTED]));
}

// {"NAME": {counts}, ...}: the boxes or the stations.
void print_counts_by_name_json(std::FILE *out, const std::map<std::string, result_counts> &by_name)
{
    std::fputc('{', out);
    const char *separator = "";
    for (const auto &named : by_name) {
        std::fputs(separator, out);
        print_json_string(out, named.first.c_str());
        std::fputs(": {", out);
        print_counts_json(out, named.second);
        std::fputc('}', out);
        separator = ", ";
    }
    std::fputc('}', out);
}

// Reasons, most frequent first.
std::vector<std::pair<std::string, std::uint64_t>> reasons_by_count(const shift_stats &stats)
{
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
    for (std::size_t i = 0; i < reasons.size() && i < REASONS_SHOWN; i++) {
        const char *reason = reasons[i].first.empty() ? "(no reason given)" : reasons[i].first.c_str();
        std::fprintf(out, "%*s%6llu  %s\n", i == 0 ? 0 : LABEL_WIDTH, "", print_count(reasons[i].second),
                     terminal_text(reason).c_str());
    }
    if (reasons.size() > REASONS_SHOWN)
        std::fprintf(out, "%*s%zu other reasons\n", LABEL_WIDTH + 8, "", reasons.size() - REASONS_SHOWN);
}

void print_devices_text(std::FILE *out, const shift_stats &stats)
{
    std::size_t width = 3;
    for (const auto &device : stats.by_device) {
        std::size_t columns = 0;
        terminal_text(device.first.c_str(), &columns);
        width = std::max(width, columns);
    }
    std::fprintf(out, "%-*s  %8s %8s %8s %8s %12s\n", static_cast<int>(width), "box", "records", "passed", "failed",
                 "errors", "interrupted");
    for (const auto &device : stats.by_device) {
        const result_counts &c = device.second;
        std::size_t columns = 0;
        const std::string name = terminal_text(device.first.empty() ? "-" : device.first.c_str(), &columns);
        std::fprintf(out, "%s%*s  %8llu %8llu %8llu %8llu %12llu\n", name.c_str(),
                     static_cast<int>(width - columns), "", print_count(c.records), print_count(c.by_result[LOG_PASS]),
                     print_count(c.by_result[LOG_FAIL]), print_count(c.by_result[LOG_ERROR]),
                     print_count(c.by_result[LOG_INTERRUPTED]));
    }
}

void print_groups_json(std::FILE *out, const record_groups &groups)
{
    std::fputc('{', out);
    const char *separator = "";
    for (const auto &group : groups.groups) {
        std::fputs(separator, out);
        print_json_string(out, group.first.c_str());
        std::fputs(": {", out);
        print_counts_json(out, group.second.counts);
        std::fprintf(out, ", \"units\": %llu}", print_count(group.second.units));
        separator = ", ";
    }
    std::fputc('}', out);
}

void print_chains_json(std::FILE *out, const shift_stats &stats)
{
    std::fputc('[', out);
    for (std::size_t i = 0; i < stats.chains.size(); i++) {
        const chain_verdict &verdict = stats.chains[i].verdict;
        std::fputs(i ? ", {\"log\": " : "{\"log\": ", out);
        print_json_string(out, stats.chains[i].log.c_str());
        std::fputs(", \"station\": ", out);
        print_json_string_or_null(out, stats.chains[i].station.c_str());
        std::fprintf(out, ", \"records\": %llu, \"intact\": %s, \"head\": ", print_count(verdict.records),
                     verdict.kind == CHAIN_INTACT ? "true" : "false");
        if (verdict.has_head)
            std::fprintf(out, "\"%s\"", verdict.head);
        else
            std::fputs("null", out);
        if (verdict.kind != CHAIN_INTACT)
            std::fprintf(out, ", \"broken_at_line\": %lu", verdict.break_line);
        std::fputc('}', out);
    }
    std::fputc(']', out);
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
        if (verdict.kind != CHAIN_INTACT)
            std::fprintf(out, ": BROKEN at line %lu: %s\n", verdict.break_line, verdict.detail);
        else if (!verdict.has_head)
            std::fputs(": no chain yet\n", out);
        else
            std::fprintf(out, ": intact, %llu records, head %s\n", print_count(verdict.records), verdict.head);
    }
}

void print_orders_text(std::FILE *out, const shift_stats &stats)
{
    const auto &orders = stats.by_order.groups;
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
        std::fprintf(out, "%*s  %8llu %8llu %8llu %8llu %8llu %12llu\n", width - static_cast<int>(std::strlen(name)),
                     "", print_count(c.records), print_count(order.second.units), print_count(c.by_result[LOG_PASS]),
                     print_count(c.by_result[LOG_FAIL]), print_count(c.by_result[LOG_ERROR]),
                     print_count(c.by_result[LOG_INTERRUPTED]));
    }
}

} // namespace

void print_report_text(std::FILE *out, const shift_stats &stats, const shift_summary &summary)
{
    const result_counts &totals = stats.totals;
    print_chains_text(out, stats);
    std::fprintf(out, "%-*s%llu", LABEL_WIDTH, "records", print_count(totals.records));
    if (stats.skipped > 0)
        std::fprintf(out, "   (%lu %s skipped: no record)", stats.skipped, stats.skipped == 1 ? "line" : "lines");
    std::fprintf(out, "\n%-*s%llu\n", LABEL_WIDTH, "units", print_count(summary.units));
    std::fprintf(out, "%-*spassed %llu   failed %llu   errors %llu   interrupted %llu\n", LABEL_WIDTH, "results",
                 print_count(totals.by_result[LOG_PASS]), print_count(totals.by_result[LOG_FAIL]),
                 print_count(totals.by_result[LOG_ERROR]), print_count(totals.by_result[LOG_INTERRUPTED]));
    std::fprintf(out, "%-*s", LABEL_WIDTH, "yield");
    print_percent_or_dash(out, "first pass", summary.first_pass_yield);
    print_percent_or_dash(out, "   final", summary.final_yield);
    if (totals.records > 0) {
        char first[LOG_TIME_SIZE], last[LOG_TIME_SIZE];
        format_log_time(stats.first_time, first);
        format_log_time(stats.last_time, last);
        std::fprintf(out, "\n%-*s%s to %s", LABEL_WIDTH, "span", first, last);
    }
    std::fprintf(out, "\n%-*s", LABEL_WIDTH, "units/hour");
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
    std::fputs(*separator ? "\n" : "-\n", out);
    print_reasons_text(out, stats);
    if (!stats.by_device.empty()) {
        std::fputc('\n', out);
        print_devices_text(out, stats);
    }
    print_orders_text(out, stats);
}

void print_report_json(std::FILE *out, const shift_stats &stats, const shift_summary &summary)
{
    std::fputs("{", out);
    print_counts_json(out, stats.totals);
    std::fprintf(out, ", \"units\": %llu, \"first_pass_yield\": ", print_count(summary.units));
    print_json_number_or_null(out, summary.first_pass_yield, "%.6g");
    std::fputs(", \"final_yield\": ", out);
    print_json_number_or_null(out, summary.final_yield, "%.6g");
    std::fputs(", \"failures_by_field\": {", out);
    for (int i = 0; i < LOG_FIELD_COUNT; i++)
        std::fprintf(out, "%s\"%s\": %llu", i ? ", " : "", LOG_FIELD_KEYS[i], print_count(stats.failures_by_field[i]));
    std::fputs("}, \"by_device\": ", out);
    print_counts_by_name_json(out, stats.by_device);
    std::fputs(", \"by_station\": ", out);
    print_counts_by_name_json(out, stats.by_station);
    std::fputs(", \"by_order\": ", out);
    print_groups_json(out, stats.by_order);
    std::fputs(", \"by_recipe\": ", out);
    print_groups_json(out, stats.by_recipe);
    std::fputs(", \"chains\": ", out);
    print_chains_json(out, stats);
    std::fputs(", \"units_per_hour\": ", out);
    print_json_number_or_null(out, summary.units_per_hour, "%.2f");
    std::fputs(", \"cycle_secs\": {\"median\": ", out);
    print_json_number_or_null(out, summary.cycle_median, "%.3f");
    std::fputs(", \"p90\": ", out);
    print_json_number_or_null(out, summary.cycle_p90, "%.3f");
    std::fputs("}, \"span\": ", out);
    if (stats.totals.records == 0) {
        std::fputs("{\"first\": null, \"last\": null}", out);
    } else {
        char first[LOG_TIME_SIZE], last[LOG_TIME_SIZE];
        format_log_time(stats.first_time, first);
        format_log_time(stats.last_time, last);
        std::fprintf(out, "{\"first\": \"%s\", \"last\": \"%s\"}", first, last);
    }
    std::fprintf(out, ", \"skipped\": %lu}\n", stats.skipped);
}
