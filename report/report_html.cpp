// The report as one self-contained HTML page: styles inline, charts as SVG,
// no script, nothing fetched. Fluid down to a phone's width, and laid out
// for A4 when printed.
#include <cmath>
#include <cstring>

#include "report/report_charts.h"

namespace {

// Rows of the list of troubled units; a longer list says how many are left out.
const std::size_t TROUBLED_SHOWN_MAX = 1000;

const char *const PAGE_STYLE = R"(
:root { color-scheme: light; }
* { box-sizing: border-box; }
body { margin: 0; font: 15px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; color: #222;
       background: #fff; }
main { max-width: 960px; margin: 0 auto; padding: 16px; }
h1 { font-size: 1.5em; margin: 0 0 2px; }
h2 { font-size: 1.1em; margin: 0 0 8px; }
.span { color: #555; margin: 0 0 16px; }
section { margin: 0 0 20px; break-inside: avoid; }
.cards { display: grid; grid-template-columns: repeat(auto-fill, minmax(130px, 1fr)); gap: 8px; }
.card { border: 1px solid #ddd; border-radius: 6px; padding: 8px 10px; }
.card b { display: block; font-size: 1.35em; font-variant-numeric: tabular-nums; }
.card span { color: #555; font-size: 0.85em; }
.pair { display: grid; grid-template-columns: repeat(auto-fit, minmax(280px, 1fr)); gap: 20px; }
.chart { width: 100%; height: auto; display: block; }
.hourly .chart { max-width: 760px; }
.legend { display: flex; flex-wrap: wrap; gap: 4px 14px; margin: 4px 0 0; padding: 0; list-style: none;
          font-size: 0.9em; }
.legend i { display: inline-block; width: 11px; height: 11px; margin-right: 5px; border-radius: 2px; }
.none, .note { color: #555; font-size: 0.9em; }
table { border-collapse: collapse; width: 100%; font-size: 0.92em; }
th, td { text-align: left; padding: 4px 8px; border-bottom: 1px solid #e4e4e4; vertical-align: top; }
td.n, th.n { text-align: right; font-variant-numeric: tabular-nums; }
td { overflow-wrap: anywhere; }
td.nw { white-space: nowrap; }
.result-pass { color: #2e7d32; } .result-fail { color: #c62828; } .result-error { color: #b36200; }
.chain { margin: 0 0 6px; color: #555; overflow-wrap: anywhere; }
.chain.broken { color: #fff; background: #c62828; padding: 6px 10px; border-radius: 6px; font-weight: 600; }
@media (max-width: 600px) {
  body { font-size: 14px; }
  main { padding: 10px; }
  /* Each row as a small block of labelled lines: six columns do not fit. */
  table.stack thead { display: none; }
  table.stack tr { display: block; padding: 6px 0; border-bottom: 1px solid #ddd; }
  table.stack td { display: flex; justify-content: space-between; gap: 16px; padding: 1px 2px; border: 0;
                   text-align: right; white-space: normal; }
  table.stack td::before { content: attr(data-label); color: #555; text-align: left; white-space: nowrap; }
  table.stack td:first-child { font-weight: 600; }
}
@media print {
  @page { size: A4; margin: 14mm; }
  body { font-size: 10pt; }
  main { max-width: none; padding: 0; }
  .card { border-color: #999; }
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  tr { break-inside: avoid; }
}
)";

void print_card(std::FILE *out, const char *label, const char *value)
{
    std::fprintf(out, "<div class=\"card\"><b>%s</b><span>%s</span></div>\n", value, label);
}

void print_count_card(std::FILE *out, const char *label, std::uint64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%llu", print_count(value));
    print_card(out, label, text);
}

void print_number_card(std::FILE *out, const char *label, double value, const char *format)
{
    char text[48] = "&#8211;";
    if (value >= 0 && std::isfinite(value))
        std::snprintf(text, sizeof text, format, value);
    print_card(out, label, text);
}

void print_summary(std::FILE *out, const shift_stats &stats, const shift_summary &summary)
{
    std::fputs("<section><div class=\"cards\">\n", out);
    print_count_card(out, "records", stats.totals.records);
    print_count_card(out, "units", summary.units);
    print_count_card(out, "passed", stats.totals.by_result[LOG_PASS]);
    print_count_card(out, "failed", stats.totals.by_result[LOG_FAIL]);
    print_count_card(out, "errors", stats.totals.by_result[LOG_ERROR]);
    print_count_card(out, "interrupted", stats.totals.by_result[LOG_INTERRUPTED]);
    print_number_card(out, "first-pass yield", summary.first_pass_yield * 100, "%.1f&#8239;%%");
    print_number_card(out, "final yield", summary.final_yield * 100, "%.1f&#8239;%%");
    print_number_card(out, "units per hour", summary.units_per_hour, "%.1f");
    print_number_card(out, "cycle time, median", summary.cycle_median, "%.1f&#8239;s");
    print_number_card(out, "cycle time, p90", summary.cycle_p90, "%.1f&#8239;s");
    if (stats.skipped > 0)
        print_count_card(out, "lines skipped", stats.skipped);
    std::fputs("</div></section>\n", out);
}

void print_legend(std::FILE *out)
{
    std::fputs("<ul class=\"legend\">", out);
    for (int r = 0; r < LOG_RESULT_COUNT; r++)
        std::fprintf(out, "<li><i style=\"background:%s\"></i>%s</li>", RESULT_COLOURS[r], LOG_RESULT_NAMES[r]);
    std::fputs("</ul>\n", out);
}

void print_device_table(std::FILE *out, const shift_stats &stats)
{
    std::fputs("<section><h2>Per box</h2>\n<table class=\"stack\"><thead><tr><th>box</th><th class=\"n\">records</th>"
               "<th class=\"n\">passed</th><th class=\"n\">failed</th><th class=\"n\">errors</th>"
               "<th class=\"n\">interrupted</th></tr></thead><tbody>\n",
               out);
    for (const auto &device : stats.by_device) {
        const result_counts &c = device.second;
        std::fputs("<tr><td class=\"nw\" data-label=\"box\">", out);
        print_html_text(out, device.first.empty() ? "-" : device.first.c_str());
        std::fprintf(out,
                     "</td><td class=\"n\" data-label=\"records\">%llu</td><td class=\"n\" data-label=\"passed\">"
                     "%llu</td><td class=\"n\" data-label=\"failed\">%llu</td><td class=\"n\" data-label=\"errors\">"
                     "%llu</td><td class=\"n\" data-label=\"interrupted\">%llu</td></tr>\n",
                     print_count(c.records), print_count(c.by_result[LOG_PASS]), print_count(c.by_result[LOG_FAIL]),
                     print_count(c.by_result[LOG_ERROR]), print_count(c.by_result[LOG_INTERRUPTED]));
    }
    std::fputs("</tbody></table></section>\n", out);
}

// Each log's chain, first on the page: a broken one in red.
void print_chains(std::FILE *out, const shift_stats &stats)
{
    for (const log_chain_state &chain : stats.chains) {
        const chain_verdict &verdict = chain.verdict;
        const bool broken = verdict.kind != CHAIN_INTACT;
        std::fprintf(out, "<p class=\"chain%s\">The chain of ", broken ? " broken" : "");
        print_html_text(out, chain.log.c_str());
        if (chain.among_several) {
            std::fputs(" from station ", out);
            print_html_text(out, chain.station.empty() ? "(none)" : chain.station.c_str());
        }
        if (chain.station_has_several)
            std::fprintf(out, ", its chain %u,", chain.number);
        if (broken) {
            std::fprintf(out, " is broken at line %lu: ", verdict.break_line);
            print_html_text(out, verdict.detail);
            std::fputs(". Its records may have been altered.", out);
        } else if (!verdict.has_head) {
            std::fputs(": none yet (no record of the log is chained).", out);
        } else {
            std::fprintf(out, " is intact: %llu records, head <code>%s</code>.",
                         static_cast<unsigned long long>(verdict.records), verdict.head);
        }
        std::fputs("</p>\n", out);
    }
}

void print_troubled_row(std::FILE *out, const troubled_unit &unit)
{
    std::fputs("<tr><td class=\"nw\" data-label=\"IDNum\">", out);
    print_html_text(out, unit.idnum.c_str());
    std::fputs("</td><td class=\"nw\" data-label=\"box\">", out);
    print_html_text(out, unit.device.empty() ? "-" : unit.device.c_str());
    // The time as people read it; the page says it is UTC.
    std::string time = unit.first_time;
    if (time.size() == 20)
        time = time.substr(0, 10) + " " + time.substr(11, 8);
    std::fputs("</td><td class=\"nw\" data-label=\"first time\">", out);
    print_html_text(out, time.c_str());
    std::fprintf(out, "</td><td class=\"n\" data-label=\"fails\">%lu</td><td class=\"n\" data-label=\"errors\">%lu</td>",
                 static_cast<unsigned long>(unit.fails), static_cast<unsigned long>(unit.errors));
    const char *last = LOG_RESULT_NAMES[unit.last_result];
    std::fprintf(out, "<td class=\"result-%s\" data-label=\"last result\">%s</td><td data-label=\"last fail or error\">",
                 last, last);
    print_html_text(out, unit.last_detail.c_str());
    std::fputs("</td></tr>\n", out);
}

void print_troubled_units(std::FILE *out, const shift_stats &stats)
{
    std::fputs("<section><h2>Units that failed or had an error</h2>\n", out);
    if (stats.troubled.empty()) {
        std::fputs("<p class=\"none\">None.</p></section>\n", out);
        return;
    }
    std::fputs("<table class=\"stack\"><thead><tr><th>IDNum</th><th>box</th><th>first time</th><th class=\"n\">fails</th>"
               "<th class=\"n\">errors</th><th>last result</th><th>last fail or error</th></tr></thead><tbody>\n",
               out);
    for (std::size_t i = 0; i < stats.troubled.size() && i < TROUBLED_SHOWN_MAX; i++)
        print_troubled_row(out, stats.troubled[i]);
    std::fputs("</tbody></table>\n", out);
    if (stats.troubled.size() > TROUBLED_SHOWN_MAX)
        std::fprintf(out, "<p class=\"note\">%zu more units not listed; torvactl report --csv has every record.</p>\n",
                     stats.troubled.size() - TROUBLED_SHOWN_MAX);
    std::fputs("</section>\n", out);
}

} // namespace

void print_html_text(std::FILE *out, const char *text)
{
    const unsigned char *at = reinterpret_cast<const unsigned char *>(text);
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const std::size_t length = utf8_sequence_length(at, left);
        if (length == 0) {
            std::fputs("&#65533;", out);
            at++;
            left--;
            continue;
        }
        switch (*at) {
        case '&': std::fputs("&amp;", out); break;
        case '<': std::fputs("&lt;", out); break;
        case '>': std::fputs("&gt;", out); break;
        case '"': std::fputs("&quot;", out); break;
        case '\'': std::fputs("&#39;", out); break;
        default:
            if (*at < 0x20 || *at == 0x7f)
                std::fprintf(out, "&#65533;");
            else
                std::fwrite(at, 1, length, out);
        }
        at += length;
        left -= length;
    }
}

void print_report_html(std::FILE *out, const shift_stats &stats, const shift_summary &summary)
{
    std::fprintf(out, "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
                      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                      "<title>Shift report</title>\n<style>%s</style></head>\n<body><main>\n<h1>Shift report</h1>\n",
                 PAGE_STYLE);
    print_chains(out, stats);
    if (stats.totals.records > 0) {
        char first[LOG_TIME_SIZE], last[LOG_TIME_SIZE];
        format_log_time(stats.first_time, first);
        format_log_time(stats.last_time, last);
        std::fprintf(out, "<p class=\"span\">%s to %s (UTC), from the station's audit log</p>\n", first, last);
    } else {
        std::fputs("<p class=\"span\">No records in the audit log.</p>\n", out);
    }
    print_summary(out, stats, summary);
    std::fputs("<section class=\"hourly\"><h2>Results per hour (UTC)</h2>\n", out);
    print_hourly_chart(out, stats);
    print_legend(out);
    std::fputs("</section>\n<div class=\"pair\"><section><h2>Failures by setting</h2>\n", out);
    print_field_chart(out, stats);
    std::fputs("</section><section><h2>Cycle time (s)</h2>\n", out);
    print_cycle_histogram(out, stats);
    std::fputs("</section></div>\n", out);
    print_device_table(out, stats);
    print_troubled_units(out, stats);
    std::fputs("</main></body></html>\n", out);
}
