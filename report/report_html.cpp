// The report as one self-contained HTML page: styles inline, charts as SVG,
// no script, nothing fetched. Fluid down to a phone's width, and laid out
// for A4 when printed.
#include <cmath>
#include <cstring>

#include "report/report_charts.h"

namespace {

// Rows of the list of troubled units; a longer list says how many are left out.
const std::size_t TROUBLED_SHOWN_MAX = 1000;

// The whole stylesheet, written into the page's head by print_report_html. Cards fill a grid of
// columns at least 130px wide. Under 600px, tables of class stack turn each row into a block whose
// cells show their data-label as a caption, so every cell in such a table needs a data-label.
// .chart.narrow is hidden above that width and .chart.wide below it. When printed, pages are A4
// and rows are not split.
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
th { white-space: nowrap; }
td.n, th.n { text-align: right; font-variant-numeric: tabular-nums; }
td { overflow-wrap: anywhere; }
td.nw { white-space: nowrap; }
/* A long reason takes one line and the room left; the whole of it on hover. */
td.cut { max-width: 0; width: 35%; }
td.cut span { display: block; min-width: 0; overflow: hidden; white-space: nowrap; text-overflow: ellipsis; }
.units { margin: 0 0 8px; }
.mark { color: #7b1fa2; margin-left: 4px; font-weight: 700; }
.card.after-break { border: 2px dashed #7b1fa2; }
.chart.narrow { display: none; }
.station { border-top: 1px solid #ddd; padding-top: 12px; }
.station .cards { margin: 0 0 10px; }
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
  /* A block, so that a cut reason cannot widen it past the screen. */
  table.stack, table.stack tbody { display: block; }
  table.stack td.cut { max-width: none; width: auto; }
  /* The phone's chart is drawn narrower, its labels as large as the page's text. */
  .chart.wide { display: none; }
  .chart.narrow { display: block; }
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

// The mark of a figure that counts records after a break in their chain.
const char *const MARK = "<span class=\"mark\" title=\"counts records after a break in their chain\">&#9888;</span>";

// Returns the warning mark or an empty string, so callers can pass the result straight to a %s.
const char *mark_if(bool after_break)
{
    return after_break ? MARK : "";
}

// Each card is a bold value over a small label. A marked card gets the after-break class, whose
// dashed border the style draws, and the mark after its value. Value and label are written as they
// are, so callers pass text already fit for HTML.
void print_card(std::FILE *out, const char *label, const char *value, bool after_break)
{
    std::fprintf(out, "<div class=\"card%s\"><b>%s%s</b><span>%s</span></div>\n", after_break ? " after-break" : "",
                 value, mark_if(after_break), label);
}

void print_count_card(std::FILE *out, const char *label, std::uint64_t value, bool after_break)
{
    char text[32];
    // A 32-byte buffer holds any 64-bit decimal count with room to spare.
    std::snprintf(text, sizeof text, "%llu", print_count(value));
    print_card(out, label, text, after_break);
}

void print_number_card(std::FILE *out, const char *label, double value, const char *format, bool after_break)
{
    // The buffer starts as an en dash. A negative, NaN or infinite value keeps that dash;
    // otherwise format decides the text, e.g. 95.34 with "%.1f&#8239;%%" gives 95.3, a narrow
    // space and a percent sign.
    char text[48] = "&#8211;";
    if (value >= 0 && std::isfinite(value))
        std::snprintf(text, sizeof text, format, value);
    print_card(out, label, text, after_break);
}

// Records, units, what the records came to and the units' yields.
void print_result_cards(std::FILE *out, const result_counts &counts, const unit_yields &yields)
{
    // One flag marks all eight cards alike: if any record counted here comes after a break, every
    // figure of the group may include one.
    const bool marked = counts.after_break > 0;
    std::fputs("<p class=\"units\">", out);
    print_html_text(out, units_and_records(yields.units, counts.records).c_str());
    // The cards' div is left open so callers can add cards of their own; print_summary and
    // print_stations_html each write the closing tag.
    std::fputs(".</p>\n<div class=\"cards\">\n", out);
    print_count_card(out, "records", counts.records, marked);
    print_count_card(out, "units", yields.units, marked);
    print_count_card(out, "records passed", counts.by_result[LOG_PASS], marked);
    print_count_card(out, "records failed", counts.by_result[LOG_FAIL], marked);
    print_count_card(out, "records with errors", counts.by_result[LOG_ERROR], marked);
    print_count_card(out, "records interrupted", counts.by_result[LOG_INTERRUPTED], marked);
    // Yields are fractions scaled to percent here. A yield below zero stays below zero after
    // scaling, so it shows as a dash.
    print_number_card(out, "first-pass yield", yields.first_pass_yield * 100, "%.1f&#8239;%%", marked);
    print_number_card(out, "final yield", yields.final_yield * 100, "%.1f&#8239;%%", marked);
}

void print_summary(std::FILE *out, const shift_stats &stats, const shift_summary &summary)
{
    const bool marked = stats.totals.after_break > 0;
    // The whole shift's unit figures are copied into a unit_yields so the same card code serves
    // both the whole log and each station.
    unit_yields all;
    all.units = summary.units;
    all.first_pass_yield = summary.first_pass_yield;
    all.final_yield = summary.final_yield;
    std::fputs("<section>", out);
    print_result_cards(out, stats.totals, all);
    // These cards go into the grid that print_result_cards left open; the grid and the section are
    // closed together below.
    print_number_card(out, "units per hour", summary.units_per_hour, "%.1f", marked);
    // The cycle cards are marked by their own after-break count, since only records that give secs
    // feed them.
    print_number_card(out, "cycle time, median", summary.cycle_median, "%.1f&#8239;s", stats.cycle_secs_after_break > 0);
    print_number_card(out, "cycle time, p90", summary.cycle_p90, "%.1f&#8239;s", stats.cycle_secs_after_break > 0);
    // This card appears only when lines were skipped, and it is never marked.
    if (stats.skipped > 0)
        print_count_card(out, "lines skipped", stats.skipped, false);
    std::fputs("</div></section>\n", out);
}

void print_legend(std::FILE *out, bool after_break)
{
    std::fputs("<ul class=\"legend\">", out);
    // One item per result, in result order, with the colour its chart bars use; the after-break
    // swatch is added only when flagged.
    for (int r = 0; r < LOG_RESULT_COUNT; r++)
        std::fprintf(out, "<li><i style=\"background:%s\"></i>%s</li>", RESULT_COLOURS[r], LOG_RESULT_NAMES[r]);
    if (after_break)
        std::fprintf(out, "<li><i style=\"background:%s\"></i>after a chain's break</li>", AFTER_BREAK_COLOUR);
    std::fputs("</ul>\n", out);
}

void print_device_table(std::FILE *out, const std::map<std::string, result_counts> &by_device)
{
    // Each cell carries a data-label so that, on a phone, it shows its column's name beside the
    // number.
    std::fputs("<table class=\"stack\"><thead><tr><th>box</th><th class=\"n\">records</th>"
               "<th class=\"n\">passed</th><th class=\"n\">failed</th><th class=\"n\">errors</th>"
               "<th class=\"n\">interrupted</th></tr></thead><tbody>\n",
               out);
    for (const auto &device : by_device) {
        const result_counts &c = device.second;
        std::fputs("<tr><td class=\"nw\" data-label=\"box\"><span>", out);
        // Records with no box are grouped under the empty name and shown as a dash. The mark
        // follows the name when any of that box's records comes after a break.
        print_html_text(out, device.first.empty() ? "-" : device.first.c_str());
        std::fprintf(out,
                     "%s</span></td><td class=\"n\" data-label=\"records\">%llu</td><td class=\"n\" data-label=\"passed\">"
                     "%llu</td><td class=\"n\" data-label=\"failed\">%llu</td><td class=\"n\" data-label=\"errors\">"
                     "%llu</td><td class=\"n\" data-label=\"interrupted\">%llu</td></tr>\n",
                     mark_if(c.after_break > 0), print_count(c.records), print_count(c.by_result[LOG_PASS]),
                     print_count(c.by_result[LOG_FAIL]), print_count(c.by_result[LOG_ERROR]),
                     print_count(c.by_result[LOG_INTERRUPTED]));
    }
    std::fputs("</tbody></table>\n", out);
}

// Each log's chain, first on the page: a broken one in red.
void print_chains(std::FILE *out, const shift_stats &stats)
{
    for (const log_chain_state &chain : stats.chains) {
        const chain_verdict &verdict = chain.verdict;
        // Any verdict other than CHAIN_INTACT counts as broken and gets the red style. An intact
        // chain with no head has no chained record yet.
        const bool broken = verdict.kind != CHAIN_INTACT;
        std::fprintf(out, "<p class=\"chain%s\">The chain of ", broken ? " broken" : "");
        print_html_text(out, chain.log.c_str());
        // The station is named only when the log spans several stations, and the chain's number
        // only when the station has several chains. A single-log, single-chain page gives just the
        // log's name.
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
    // The note explaining the mark appears only when some record comes after a break, and it gives
    // their count.
    if (stats.totals.after_break > 0)
        std::fprintf(out, "<p class=\"chain\">%s marks every figure that counts records after a break: %llu of the "
                          "records counted here.</p>\n",
                     MARK, print_count(stats.totals.after_break));
}

// Text cut to one line on the page, the whole of it on hover.
void print_cut_cell(std::FILE *out, const char *label, const std::string &text)
{
    // The text is escaped and written twice: once in the title for the hover, and once in the span
    // that the style cuts to one line with an ellipsis.
    std::fprintf(out, "<td class=\"cut\" data-label=\"%s\" title=\"", label);
    print_html_text(out, text.c_str());
    std::fputs("\"><span>", out);
    print_html_text(out, text.c_str());
    std::fputs("</span></td>", out);
}

void print_troubled_row(std::FILE *out, const shift_stats &stats, const troubled_unit &unit, bool with_station)
{
    // Cells follow the header that print_troubled_units writes, with the station cell only when
    // with_station is set, so both must get the same flag.
    std::fputs("<tr><td class=\"nw\" data-label=\"IDNum\"><span>", out);
    print_html_text(out, unit.idnum.c_str());
    std::fputs(mark_if(unit.after_break), out);
    std::fputs("</span>", out);
    if (with_station) {
        std::fputs("</td><td class=\"nw\" data-label=\"station\">", out);
        print_html_text(out, station_name(stats, unit.station, "-"));
    }
    std::fputs("</td><td class=\"nw\" data-label=\"box\">", out);
    print_html_text(out, unit.device.empty() ? "-" : unit.device.c_str());
    // The time as people read it; the page says it is UTC.
    std::string time = unit.first_time;
    // A 20-character time keeps its first 10 characters and the 8 from index 11, with a space
    // between, dropping the character at index 10 and the last one. Any other length is shown as
    // it is.
    if (time.size() == 20)
        time = time.substr(0, 10) + " " + time.substr(11, 8);
    std::fputs("</td><td class=\"nw\" data-label=\"first time\">", out);
    print_html_text(out, time.c_str());
    std::fprintf(out,
                 "</td><td class=\"n\" data-label=\"fails\">%lu</td><td class=\"n\" data-label=\"errors\">%lu</td>"
                 "<td class=\"n\" data-label=\"interrupted\">%lu</td>",
                 static_cast<unsigned long>(unit.fails), static_cast<unsigned long>(unit.errors),
                 static_cast<unsigned long>(unit.interrupted));
    const char *last = LOG_RESULT_NAMES[unit.last_result];
    // The result's name also forms the cell's class. The style colours pass, fail and error;
    // interrupted has no rule and keeps the text colour.
    std::fprintf(out, "<td class=\"nw result-%s\" data-label=\"last result\">%s</td>", last, last);
    print_cut_cell(out, "last fail or error", unit.last_detail);
    std::fputs("</tr>\n", out);
}

void print_troubled_units(std::FILE *out, const shift_stats &stats)
{
    std::fputs("<section><h2>Units that failed, had an error or were interrupted</h2>\n", out);
    if (stats.troubled.empty()) {
        std::fputs("<p class=\"none\">None.</p></section>\n", out);
        return;
    }
    // The station column appears only when records came from more than one station.
    const bool with_station = stats.by_station.size() > 1;
    std::fprintf(out,
                 "<table class=\"stack\"><thead><tr><th>IDNum</th>%s<th>box</th><th>first time</th>"
                 "<th class=\"n\">fails</th><th class=\"n\">errors</th><th class=\"n\">interrupted</th>"
                 "<th>last result</th><th>last fail or error</th></tr></thead><tbody>\n",
                 with_station ? "<th>station</th>" : "");
    // Only the first TROUBLED_SHOWN_MAX units get rows: with 1200 troubled units the page lists
    // 1000 and notes 200 more.
    for (std::size_t i = 0; i < stats.troubled.size() && i < TROUBLED_SHOWN_MAX; i++)
        print_troubled_row(out, stats, stats.troubled[i], with_station);
    std::fputs("</tbody></table>\n", out);
    if (stats.troubled.size() > TROUBLED_SHOWN_MAX)
        std::fprintf(out, "<p class=\"note\">%zu more units not listed; torvactl report --csv has every record.</p>\n",
                     stats.troubled.size() - TROUBLED_SHOWN_MAX);
    std::fputs("</section>\n", out);
}

} // namespace

// Writes text as escaped, valid UTF-8. Each step takes one sequence. A byte where
// utf8_sequence_length finds none becomes U+FFFD, and only that byte is skipped, so the next byte
// is tried afresh. The five characters special in text and attributes become entities, controls
// and DEL become U+FFFD, and other sequences are copied whole. Both quote kinds are escaped, so
// the output fits inside either kind of attribute.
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

void print_stations_html(std::FILE *out, const shift_stats &stats, const shift_summary &summary)
{
    // Per-station sections appear only with two or more stations.
    if (stats.by_station.size() < 2)
        return;
    for (const auto &station : stats.by_station) {
        std::fputs("<section class=\"station\"><h2>Station ", out);
        print_html_text(out, station.first.empty() ? "(none named)" : station.first.c_str());
        std::fprintf(out, "%s</h2>\n", mark_if(station.second.counts.after_break > 0));
        // A station's yields come from summary.stations at the station's number, so that vector
        // needs an entry for every number in by_station. The div closed next is the card grid left
        // open.
        print_result_cards(out, station.second.counts, summary.stations[station.second.number]);
        std::fputs("</div>\n", out);
        print_device_table(out, station.second.by_device);
        std::fputs("</section>\n", out);
    }
}

void print_report_html(std::FILE *out, const shift_stats &stats, const shift_summary &summary)
{
    // The sections go in this order: chain verdicts first, so a broken chain is read before any
    // figure, then span, summary cards, hourly chart, failure and cycle charts side by side,
    // boxes, stations and troubled units.
    std::fprintf(out, "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
                      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                      "<title>Shift report</title>\n<style>%s</style></head>\n<body><main>\n<h1>Shift report</h1>\n",
                 PAGE_STYLE);
    print_chains(out, stats);
    // With no records there are no times to show, so a plain sentence replaces the span.
    if (stats.totals.records > 0) {
        char first[LOG_TIME_SIZE], last[LOG_TIME_SIZE];
        format_log_time(stats.first_time, first);
        format_log_time(stats.last_time, last);
        std::fprintf(out, "<p class=\"span\">%s to %s (UTC), from the station's audit log</p>\n", first, last);
    } else {
        std::fputs("<p class=\"span\">No records in the audit log.</p>\n", out);
    }
    print_summary(out, stats, summary);
    const bool marked = stats.totals.after_break > 0;
    std::fprintf(out, "<section class=\"hourly\"><h2>Results per hour (UTC)%s</h2>\n", mark_if(marked));
    // Both versions of the hourly chart are written, and the style shows one of them depending on
    // the page's width.
    print_hourly_chart(out, stats, false);
    print_hourly_chart(out, stats, true);
    print_legend(out, marked);
    std::fprintf(out, "</section>\n<div class=\"pair\"><section><h2>Failures by setting%s</h2>\n",
                 mark_if(stats.failures_after_break > 0));
    print_field_chart(out, stats);
    std::fprintf(out, "</section><section><h2>Cycle time (s)%s</h2>\n", mark_if(stats.cycle_secs_after_break > 0));
    print_cycle_histogram(out, stats);
    std::fputs("</section></div>\n<section><h2>Per box</h2>\n", out);
    print_device_table(out, stats.by_device);
    std::fputs("</section>\n", out);
    print_stations_html(out, stats, summary);
    print_troubled_units(out, stats);
    std::fputs("</main></body></html>\n", out);
}
