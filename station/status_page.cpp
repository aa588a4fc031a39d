// The status page: one HTML page, styles inline, no script, nothing fetched,
// reloaded by the browser every 2 s. Results in the colours of torvactl
// report's charts; rows become labelled blocks at a phone's width.
#include <cstdio>
#include <cstring>

#include "audit/text_escape.h"
#include "station/status_render.h"

namespace {

const char *const RESULT_COLOURS[UNIT_RESULTS] = {"#2e7d32", "#c62828", "#ef8f00", "#8a8a8a"};
const char *const TOTAL_LABELS[UNIT_RESULTS] = {"passed", "failed", "errors", "interrupted"};
// Enough of a SHA-256 to tell recipes and heads apart at a glance.
const int SHORT_HASH = 12;

const char *const PAGE_STYLE = R"(
:root { color-scheme: light; }
* { box-sizing: border-box; }
body { margin: 0; font: 15px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; color: #222;
       background: #fff; }
main { max-width: 1100px; margin: 0 auto; padding: 16px; }
h1 { font-size: 1.5em; margin: 0 0 6px; }
h2 { font-size: 1.1em; margin: 0 0 8px; }
section { margin: 0 0 20px; }
.facts { display: flex; flex-wrap: wrap; gap: 4px 22px; margin: 0 0 16px; }
.facts div { display: flex; gap: 6px; }
.facts dt { color: #555; }
.facts dd { margin: 0; font-weight: 600; overflow-wrap: anywhere; }
code { font: 0.95em ui-monospace, "Cascadia Mono", Consolas, monospace; }
.cards { display: grid; grid-template-columns: repeat(4, minmax(0, 1fr)); gap: 8px; }
.card { border: 1px solid #ddd; border-left-width: 6px; border-radius: 6px; padding: 8px 10px; }
.card b { display: block; font-size: 1.6em; font-variant-numeric: tabular-nums; }
.card span { color: #555; font-size: 0.85em; }
.card .run { display: block; }
table { border-collapse: collapse; width: 100%; font-size: 0.95em; }
th, td { text-align: left; padding: 5px 8px; border-bottom: 1px solid #e4e4e4; vertical-align: top; }
td { overflow-wrap: anywhere; }
td.nw { white-space: nowrap; }
/* A long reason takes one line and the room left; the whole of it on hover. */
td.cut { max-width: 0; width: 30%; }
td.cut span { display: block; min-width: 0; overflow: hidden; white-space: nowrap; text-overflow: ellipsis; }
td.n, th.n { text-align: right; font-variant-numeric: tabular-nums; }
tbody tr { border-left: 6px solid #e4e4e4; }
.alert { padding: 0 6px; border-radius: 4px; color: #fff; background: #c62828; font-weight: 600; }
.badge { display: inline-block; min-width: 5.5em; padding: 0 6px; border-radius: 4px; color: #fff;
         font-weight: 600; text-align: center; }
.gone td { color: #777; font-style: italic; }
.none { color: #555; }
footer { color: #555; font-size: 0.85em; }
@media (max-width: 600px) {
  body { font-size: 14px; }
  main { padding: 10px; }
  .cards { grid-template-columns: repeat(2, minmax(0, 1fr)); }
  /* Each row as a small block of labelled lines: five columns do not fit. */
  table.stack thead { display: none; }
  table.stack tr { display: block; padding: 6px 4px; border-bottom: 1px solid #ddd; }
  table.stack td { display: flex; justify-content: space-between; gap: 16px; padding: 1px 2px; border: 0;
                   text-align: right; }
  table.stack td::before { content: attr(data-label); color: #555; text-align: left; white-space: nowrap; }
  table.stack td:first-child { font-weight: 600; }
  /* A block, so that a cut reason cannot widen it past the screen. */
  table.stack, table.stack tbody { display: block; }
  table.stack td.cut { max-width: none; width: auto; }
}
)";

// Text from a device or a controller, at most length bytes of it (ASCII
// there), as the operator's terminal shows it (terminal_text: UTF-8 as it
// is, a backslash doubled, any other byte as \xNN), then escaped for HTML.
void append_text(std::string &out, const char *text, std::size_t length = std::string::npos)
{
    const std::string shown = terminal_text(std::string(text).substr(0, length).c_str());
    for (const char c : shown) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
}

void append_text_or_dash(std::string &out, const char *text)
{
    if (text[0] != '\0')
        append_text(out, text);
    else
        out += "-";
}

void append_badge(std::string &out, unit_result result)
{
    append_format(out, "<span class=\"badge\" style=\"background:%s\">%s</span>", RESULT_COLOURS[result],
           unit_result_name(result));
}

void append_fact(std::string &out, const char *label, const char *value)
{
    append_format(out, "<div><dt>%s</dt><dd>", label);
    append_text_or_dash(out, value);
    out += "</dd></div>";
}

// A hash by its first digits, the whole of it in the tooltip.
void append_hash_fact(std::string &out, const char *label, const char *hash)
{
    append_format(out, "<div><dt>%s</dt><dd>", label);
    if (hash[0] == '\0') {
        out += "-";
    } else {
        out += "<code title=\"";
        append_text(out, hash);
        out += "\">";
        append_text(out, hash, SHORT_HASH);
        out += "</code>";
    }
    out += "</dd></div>";
}

void append_header(std::string &out, const station_status &status)
{
    out += "<header><h1>Station ";
    append_text_or_dash(out, status.station);
    out += "</h1><dl class=\"facts\">";
    append_fact(out, "order", status.order);
    append_fact(out, "lot", status.lot);
    append_fact(out, "operator", status.operator_name);
    append_hash_fact(out, "recipe", status.recipe);
    append_hash_fact(out, "log head", status.head);
    append_fact(out, "started", status.started);
    out += "</dl></header>\n";
}

void append_cell(std::string &out, const char *label, const char *text, const char *cell_class = nullptr)
{
    append_format(out, "<td%s%s%s data-label=\"%s\">", cell_class ? " class=\"" : "", cell_class ? cell_class : "",
           cell_class ? "\"" : "", label);
    append_text_or_dash(out, text);
    out += "</td>";
}

// A named box with its device in the tooltip.
void append_box_cell(std::string &out, const box_status &box)
{
    if (std::strcmp(box.box, box.device) == 0) {
        append_cell(out, "box", box.box);
        return;
    }
    out += "<td data-label=\"box\" title=\"";
    append_text(out, box.device);
    out += "\">";
    append_text_or_dash(out, box.box);
    out += "</td>";
}

void append_box_row(std::string &out, const box_status &box)
{
    const bool has_last = box.tally.has_last;
    append_format(out, "<tr%s style=\"border-left-color:%s\">", box.up ? "" : " class=\"gone\"",
           has_last ? RESULT_COLOURS[box.tally.last_result] : "#e4e4e4");
    append_box_cell(out, box);
    if (box.step == BOX_REMOVE_UNIT && box.remove == REMOVE_FAILED) {
        out += "<td data-label=\"step\"><span class=\"alert\">";
        append_text(out, box.step_text);
        out += "</span></td>";
    } else {
        append_cell(out, "step", box.step_text);
    }
    append_cell(out, "unit", box.unit);
    char secs[32];
    std::snprintf(secs, sizeof secs, "%.0f", box.secs);
    append_cell(out, "secs", secs, "n");
    // One span, so that a phone's row keeps the badge beside its unit.
    out += "<td data-label=\"last result\"><span>";
    if (has_last) {
        append_badge(out, box.tally.last_result);
        out += " ";
        append_text(out, box.tally.last_unit);
    } else {
        out += "-";
    }
    out += "</span></td></tr>\n";
}

void append_boxes(std::string &out, const station_status &status)
{
    out += "<section><h2>Boxes</h2><table class=\"stack\"><thead><tr><th>box</th><th>step</th><th>unit</th>"
           "<th class=\"n\">secs</th><th>last result</th></tr></thead><tbody>\n";
    for (int i = 0; i < status.box_count; ++i)
        append_box_row(out, status.boxes[i]);
    out += "</tbody></table></section>\n";
}

// The order's records in the log, across restarts, each with this run's beneath.
void append_totals(std::string &out, const station_status &status)
{
    out += "<section><h2>";
    if (status.order[0] != '\0') {
        out += "Order ";
        append_text(out, status.order);
    } else {
        out += "Records with no order";
    }
    out += " in the log</h2><div class=\"cards\">";
    for (int r = 0; r < UNIT_RESULTS; ++r)
        append_format(out,
                      "<div class=\"card\" style=\"border-left-color:%s\"><b>%ld</b><span>%s</span>"
                      "<span class=\"run\">%ld this run</span></div>",
                      RESULT_COLOURS[r], status.order_totals[r], TOTAL_LABELS[r], status.totals[r]);
    out += "</div></section>\n";
}

void append_record_row(std::string &out, const recent_record &record)
{
    append_format(out, "<tr style=\"border-left-color:%s\"><td class=\"n\" data-label=\"seq\">%llu</td>",
                  RESULT_COLOURS[record.result], static_cast<unsigned long long>(record.seq));
    append_cell(out, "time", record.time, "nw");
    append_cell(out, "box", record.box);
    append_cell(out, "unit", record.idnum, "nw");
    out += "<td data-label=\"result\">";
    append_badge(out, record.result);
    out += "</td>";
    out += "<td class=\"cut\" data-label=\"detail\" title=\"";
    append_text(out, record.detail);
    out += "\"><span>";
    append_text(out, record.detail);
    out += "</span></td></tr>\n";
}

void append_recent(std::string &out, const station_status &status)
{
    out += "<section><h2>Last records</h2>";
    if (status.recent_count == 0) {
        out += "<p class=\"none\">No unit recorded yet.</p></section>\n";
        return;
    }
    out += "<table class=\"stack\"><thead><tr><th class=\"n\">seq</th><th>time (UTC)</th><th>box</th><th>unit</th><th>result</th>"
           "<th>detail</th></tr></thead><tbody>\n";
    for (int i = 0; i < status.recent_count; ++i)
        append_record_row(out, status.recent[i]);
    out += "</tbody></table></section>\n";
}

} // namespace

std::string status_page(const station_status &status, const char *version)
{
    std::string out;
    out.reserve(16384);
    out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"refresh\" content=\"2\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>Station ";
    append_text_or_dash(out, status.station);
    out += " - torvactl</title>\n<style>";
    out += PAGE_STYLE;
    out += "</style></head>\n<body><main>\n";
    append_header(out, status);
    append_boxes(out, status);
    append_totals(out, status);
    append_recent(out, status);
    out += "<footer>torvactl ";
    append_text(out, version);
    out += "; this page reloads itself every 2 s.</footer>\n</main></body></html>\n";
    return out;
}
