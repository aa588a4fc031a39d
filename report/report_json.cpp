// The report as one JSON object: strict JSON whatever the logs hold, no
// figure NaN or infinite.
#include <cmath>

#include "audit/json_text.h"
#include "report/shift_report.h"

namespace {

// Null for a figure that is not defined, and for one that is no JSON number.
void print_json_number_or_null(std::FILE *out, double value, const char *format)
{
    // The first test rejects negatives and NaN, since every comparison with NaN is false; the
    // second rejects infinity. Figures held below zero as not defined therefore come out as null.
    if (!(value >= 0) || !std::isfinite(value))
        std::fputs("null", out);
    else
        std::fprintf(out, format, value);
}

void print_json_string_or_null(std::FILE *out, const char *text)
{
    // An empty text, such as an unnamed station, becomes null rather than an empty string.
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

// {"NAME": {counts}, ...}: the boxes.
void print_counts_by_name_json(std::FILE *out, const std::map<std::string, result_counts> &by_name)
{
    std::fputc('{', out);
    // The separator starts empty and becomes a comma after the first entry, so an empty map prints
    // {} with no stray comma.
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

void print_yields_json(std::FILE *out, const unit_yields &yields)
{
    std::fprintf(out, "\"units\": %llu, \"first_pass_yield\": ", print_count(yields.units));
    print_json_number_or_null(out, yields.first_pass_yield, "%.6g");
    std::fputs(", \"final_yield\": ", out);
    print_json_number_or_null(out, yields.final_yield, "%.6g");
}

// Each named station's figures as the whole log's: records, units, yields
// and boxes. Records naming no station are left out.
void print_stations_json(std::FILE *out, const shift_stats &stats, const shift_summary &summary)
{
    std::fputc('{', out);
    const char *separator = "";
    for (const auto &station : stats.by_station) {
        // Records with no station, grouped under the empty name, are skipped. The separator
        // changes only after an entry is written, so skipping leaves no stray comma.
        if (station.first.empty())
            continue;
        std::fputs(separator, out);
        print_json_string(out, station.first.c_str());
        std::fputs(": {", out);
        print_counts_json(out, station.second.counts);
        std::fputs(", ", out);
        print_yields_json(out, summary.stations[station.second.number]);
        std::fputs(", \"by_device\": ", out);
        print_counts_by_name_json(out, station.second.by_device);
        std::fputc('}', out);
        separator = ", ";
    }
    std::fputc('}', out);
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
    // One object per chain. chain is null when its number is 0, and head is null when the chain
    // has none yet. broken_at_line appears only for a chain that is not intact.
    std::fputc('[', out);
    for (std::size_t i = 0; i < stats.chains.size(); i++) {
        const chain_verdict &verdict = stats.chains[i].verdict;
        std::fputs(i ? ", {\"log\": " : "{\"log\": ", out);
        print_json_string(out, stats.chains[i].log.c_str());
        std::fputs(", \"station\": ", out);
        print_json_string_or_null(out, stats.chains[i].station.c_str());
        if (stats.chains[i].number > 0)
            std::fprintf(out, ", \"chain\": %u", stats.chains[i].number);
        else
            std::fputs(", \"chain\": null", out);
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

} // namespace

// Writes one object with a fixed key order. The whole log's counts and yields sit at the top
// level, beside the grouped figures.
void print_report_json(std::FILE *out, const shift_stats &stats, const shift_summary &summary)
{
    std::fputs("{", out);
    print_counts_json(out, stats.totals);
    std::fputs(", ", out);
    unit_yields all;
    all.units = summary.units;
    all.first_pass_yield = summary.first_pass_yield;
    all.final_yield = summary.final_yield;
    print_yields_json(out, all);
    std::fputs(", \"failures_by_field\": {", out);
    // Every field gets a key, zeros included, so the object's keys never depend on the data.
    for (int i = 0; i < LOG_FIELD_COUNT; i++)
        std::fprintf(out, "%s\"%s\": %llu", i ? ", " : "", LOG_FIELD_KEYS[i], print_count(stats.failures_by_field[i]));
    std::fputs("}, \"by_device\": ", out);
    print_counts_by_name_json(out, stats.by_device);
    std::fputs(", \"by_station\": ", out);
    print_stations_json(out, stats, summary);
    std::fputs(", \"by_order\": ", out);
    print_groups_json(out, stats.by_order);
    std::fputs(", \"by_recipe\": ", out);
    print_groups_json(out, stats.by_recipe);
    std::fputs(", \"chains\": ", out);
    print_chains_json(out, stats);
    std::fprintf(out, ", \"records_after_break\": %llu", print_count(stats.totals.after_break));
    std::fputs(", \"units_per_hour\": ", out);
    // Rate and cycle figures use fixed decimals, and undefined ones come out as null.
    print_json_number_or_null(out, summary.units_per_hour, "%.2f");
    std::fputs(", \"cycle_secs\": {\"median\": ", out);
    print_json_number_or_null(out, summary.cycle_median, "%.3f");
    std::fputs(", \"p90\": ", out);
    print_json_number_or_null(out, summary.cycle_p90, "%.3f");
    std::fputs("}, \"span\": ", out);
    // A shift with no records has no times to format, so both ends of the span are null.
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
