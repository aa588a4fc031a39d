// The status page: one HTML page, styles inline, no script, nothing fetched,
// reloaded by the browser every 2 s. Results in the colours of torvactl
// report's charts; rows become labelled blocks at a phone's width.
#include <cstdio>
#include <cstring>

#include "station/status_render.h"
#include "status/status_format.h"

namespace {

// Indexed by result, as totals and order_totals are: the label at r goes with
// STATUS_RESULT_COLOURS[r] on the same card.
const char *const TOTAL_LABELS[UNIT_RESULTS] = {"passed", "failed", "errors", "interrupted"};
// Enough of a SHA-256 to tell recipes and heads apart at a glance.
const int SHORT_HASH = 12;

// Appended after the page head's own styles. The cards sit four across, and two across at 600px or
// less. Giving a cut cell a max-width of 0 with a width of 30% lets its span's ellipsis work
// inside an auto-sized table. In the narrow layout, where rows become blocks, that limit is lifted
// again.
const char *const STATION_STYLE = R"(
.cards { display: grid; grid-template-columns: repeat(4, minmax(0, 1fr)); gap: 8px; }
.card { border: 1px solid #ddd; border-left-width: 6px; border-radius: 6px; padding: 8px 10px; }
.card b { display: block; font-size: 1.6em; font-variant-numeric: tabular-nums; }
.card span { color: #555; font-size: 0.85em; }
.card .run { display: block; }
/* A long reason takes one line and the room left; the whole of it on hover. */
td.cut { max-width: 0; width: 30%; }
td.cut span { display: block; min-width: 0; overflow: hidden; white-space: nowrap; text-overflow: ellipsis; }
.gone td { color: #777; font-style: italic; }
@media (max-width: 600px) {
  .cards { grid-template-columns: repeat(2, minmax(0, 1fr)); }
  /* A block, so that a cut reason cannot widen it past the screen. */
  table.stack td.cut { max-width: none; width: auto; }
}
)";

// The badge's colour and its word both come from the result's index, so they always agree.
void append_badge(std::string &out, unit_result result)
{
    append_format(out, "<span class=\"badge\" style=\"background:%s\">%s</span>", STATUS_RESULT_COLOURS[result],
           unit_result_name(result));
}

void append_fact(std::string &out, const char *label, const char *value)
{
    append_format(out, "<div><dt>%s</dt><dd>", label);
    append_html_text_or_dash(out, value);
    out += "</dd></div>";
}

// A hash by its first digits, the whole of it in the tooltip.
void append_hash_fact(std::string &out, const char *label, const char *hash)
{
    append_format(out, "<div><dt>%s</dt><dd>", label);
    // An empty hash shows as "-". Otherwise only the first SHORT_HASH characters are shown, so a
    // 64-digit hash shows 12, and the full text goes in the title attribute.
    if (hash[0] == '\0') {
        out += "-";
    } else {
        out += "<code title=\"";
        append_html_text(out, hash);
        out += "\">";
        append_html_text(out, hash, SHORT_HASH);
        out += "</code>";
    }
    out += "</dd></div>";
}

// The broker, and the records the collector has yet to confirm.
void append_publish_facts(std::string &out, const publish_status &publish)
{
    if (!publish.publishing)
        return;
    append_fact(out, "broker", publish.broker_up ? "connected" : "away");
    // 64 bytes hold the longest unsigned 64-bit count, at 20 digits, with " records" after it.
    // Only a count of exactly 1 drops the s: 0 reads "0 records".
    char backlog[64];
    std::snprintf(backlog, sizeof backlog, "%llu record%s", static_cast<unsigned long long>(publish.backlog),
                  publish.backlog == 1 ? "" : "s");
    append_fact(out, "not yet collected", backlog);
}

void append_header(std::string &out, const station_status &status)
{
    out += "<header><h1>Station ";
    append_html_text_or_dash(out, status.station);
    out += "</h1><dl class=\"facts\">";
    append_fact(out, "order", status.order);
    append_fact(out, "lot", status.lot);
    append_fact(out, "operator", status.operator_name);
    append_hash_fact(out, "recipe", status.recipe);
    append_hash_fact(out, "log head", status.head);
    append_fact(out, "started", status.started);
    append_publish_facts(out, status.publish);
    out += "</dl>";
    if (status.publish.central_mismatch)
        out += "<p><span class=\"alert\">central mismatch</span> the collector holds a record under this "
               "station's name that is not this log's record there</p>";
    out += "</header>\n";
}

void append_cell(std::string &out, const char *label, const char *text, const char *cell_class = nullptr)
{
    // The class attribute is written only when cell_class is given. The label goes unescaped into
    // data-label, which is safe here only because every caller in this file passes a fixed
    // literal.
    append_format(out, "<td%s%s%s data-label=\"%s\">", cell_class ? " class=\"" : "", cell_class ? cell_class : "",
           cell_class ? "\"" : "", label);
    append_html_text_or_dash(out, text);
    out += "</td>";
}

// A named box with its device in the tooltip.
void append_box_cell(std::string &out, const box_status &box)
{
    // A box with no name carries its device in its box field, so equal strings mean there is no
    // name. That case gets one plain cell with no tooltip.
    if (std::strcmp(box.box, box.device) == 0) {
        append_cell(out, "box", box.box);
        return;
    }
    out += "<td data-label=\"box\" title=\"";
    append_html_text(out, box.device);
    out += "\">";
    append_html_text_or_dash(out, box.box);
    out += "</td>";
}

void append_box_row(std::string &out, const box_status &box)
{
    const bool has_last = box.tally.has_last;
    // A box whose port is not up gets the greyed, italic "gone" row. The border takes the colour
    // of the box's last result, or a light grey before its first unit.
    append_format(out, "<tr%s style=\"border-left-color:%s\">", box.up ? "" : " class=\"gone\"",
           has_last ? STATUS_RESULT_COLOURS[box.tally.last_result] : "#e4e4e4");
    append_box_cell(out, box);
    // Only a failed removal is marked as an alert; every other step, including other removal
    // states, is a plain cell.
    if (box.step == BOX_REMOVE_UNIT && box.remove == REMOVE_FAILED) {
        out += "<td data-label=\"step\"><span class=\"alert\">";
        append_html_text(out, box.step_text);
        out += "</span></td>";
    } else {
        append_cell(out, "step", box.step_text);
    }
    append_cell(out, "unit", box.unit);
    char secs[32];
    // The seconds are printed as a whole number: 12.6 shows as "13". The "n" class marks the cell
    // as numeric.
    std::snprintf(secs, sizeof secs, "%.0f", box.secs);
    append_cell(out, "secs", secs, "n");
    // One span, so that a phone's row keeps the badge beside its unit.
    out += "<td data-label=\"last result\"><span>";
    if (has_last) {
        append_badge(out, box.tally.last_result);
        out += " ";
        append_html_text(out, box.tally.last_unit);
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
    // The heading names the order. When the run has none, it says the counts are of the records
    // that have no order.
    if (status.order[0] != '\0') {
        out += "Order ";
        append_html_text(out, status.order);
    } else {
        out += "Records with no order";
    }
    out += " in the log</h2><div class=\"cards\">";
    // Each card's large number is the order's count across restarts; the line beneath it is this
    // run's count for the same result.
    for (int r = 0; r < UNIT_RESULTS; ++r)
        append_format(out,
                      "<div class=\"card\" style=\"border-left-color:%s\"><b>%ld</b><span>%s</span>"
                      "<span class=\"run\">%ld this run</span></div>",
                      STATUS_RESULT_COLOURS[r], status.order_totals[r], TOTAL_LABELS[r], status.totals[r]);
    out += "</div></section>\n";
}

void append_record_row(std::string &out, const recent_record &record)
{
    append_format(out, "<tr style=\"border-left-color:%s\"><td class=\"n\" data-label=\"seq\">%llu</td>",
                  STATUS_RESULT_COLOURS[record.result], static_cast<unsigned long long>(record.seq));
    append_cell(out, "time", record.time, "nw");
    append_cell(out, "box", record.box);
    append_cell(out, "unit", record.idnum, "nw");
    out += "<td data-label=\"result\">";
    append_badge(out, record.result);
    out += "</td>";
    // The detail is written twice: in full in the title for hovering, and in the span that the
    // style cuts to one line.
    out += "<td class=\"cut\" data-label=\"detail\" title=\"";
    append_html_text(out, record.detail);
    out += "\"><span>";
    append_html_text(out, record.detail);
    out += "</span></td></tr>\n";
}

void append_recent(std::string &out, const station_status &status)
{
    out += "<section><h2>Last records</h2>";
    // With no records there is no table at all, only a line saying so.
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
    // A starting size to avoid early regrowth; the string still grows past it when the page is
    // longer.
    out.reserve(16384);
    // A station with no name shows "-" in the title, as it does in the heading.
    append_page_head(out, std::string("Station ") + (status.station[0] ? status.station : "-") + " - torvactl",
                     STATION_STYLE);
    append_header(out, status);
    append_boxes(out, status);
    append_totals(out, status);
    append_recent(out, status);
    append_page_foot(out, version);
    return out;
}
