// The collector's page: the plant's figures of today, then a row per
// station. Styles inline, no script, nothing fetched, reloaded every 2 s;
// rows become labelled blocks at a phone's width.
#include <cstdio>

#include "broker/plant_render.h"
#include "status/status_format.h"

namespace {

// The three colours of a station's state: green when its status says online (1), red when it says
// offline (0), grey when no status has come (below 0). They colour the badges, the row borders and
// the online card.
const char *const ONLINE_GREEN = "#2e7d32";
const char *const OFFLINE_RED = "#c62828";
const char *const UNKNOWN_GREY = "#8a8a8a";
// Enough of a SHA-256 to tell heads apart at a glance.
const int SHORT_HASH = 12;

// Handed to append_page_head as the page's own styles. At 600 px wide or less, the five cards drop
// to two columns and the boxes cell becomes a left-aligned block.
const char *const PLANT_STYLE = R"(
.cards { display: grid; grid-template-columns: repeat(5, minmax(0, 1fr)); gap: 8px; }
.card { border: 1px solid #ddd; border-left-width: 6px; border-radius: 6px; padding: 8px 10px; }
.card b { display: block; font-size: 1.6em; font-variant-numeric: tabular-nums; }
.card span { color: #555; font-size: 0.85em; }
td.n, td.nw { white-space: nowrap; }
/* A box's name may be a long device path: it wraps, its step stays whole. */
.box { display: block; }
.box i { font-style: normal; white-space: nowrap; }
.box.failed { color: #c62828; font-weight: 600; }
.box.gone { color: #777; font-style: italic; }
.badge.small { min-width: 4.5em; }
@media (max-width: 600px) {
  .cards { grid-template-columns: repeat(2, minmax(0, 1fr)); }
  table.stack td[data-label="boxes"] { display: block; text-align: left; }
  table.stack td[data-label="boxes"]::before { display: block; }
}
)";

// One card: the figure large and bold, the label beneath it, and the colour on its left border.
// Neither figure nor label is escaped, so callers pass only fixed words or numbers they formatted
// themselves.
void append_card(std::string &out, const char *colour, const char *figure, const char *label)
{
    append_format(out, "<div class=\"card\" style=\"border-left-color:%s\"><b>%s</b><span>%s</span></div>", colour,
                  figure, label);
}

// Writes "-" when no unit was seen today, so nothing is divided by zero. Otherwise it writes the
// share of units whose first record passed: 45 of 50 units gives "90.0 %".
void append_yield(char *text, std::size_t size, std::uint64_t first_pass, std::uint64_t units)
{
    if (units == 0)
        std::snprintf(text, size, "-");
    else
        std::snprintf(text, size, "%.1f %%", 100.0 * static_cast<double>(first_pass) / static_cast<double>(units));
}

// Today's records by result across the plant, its first-pass yield, and
// the stations online.
void append_today(std::string &out, const plant_snapshot &plant)
{
    // online counts stations whose status says 1; known counts those with any status (0 or 1).
    // Stations online 1, 0 and -1 therefore give "1 of 2".
    std::uint64_t today[LOG_RESULT_COUNT] = {};
    std::uint64_t units = 0, first_pass = 0;
    int online = 0, known = 0;
    for (const plant_station &station : plant.stations) {
        for (int r = 0; r < LOG_RESULT_COUNT; ++r)
            today[r] += station.today[r];
        units += station.today_units;
        first_pass += station.today_first_pass;
        online += station.online == 1 ? 1 : 0;
        known += station.online >= 0 ? 1 : 0;
    }
    out += "<section><h2>Today (";
    append_html_text(out, plant.today);
    out += ", UTC)</h2><div class=\"cards\">";
    char figure[64];
    const char *const labels[] = {"passed", "failed", "errors"};
    // The cards take results 0 to 2 as passed, failed and errors, in that order. Any later result
    // is summed above but gets no card.
    for (int r = 0; r < 3; ++r) {
        std::snprintf(figure, sizeof figure, "%llu", static_cast<unsigned long long>(today[r]));
        append_card(out, STATUS_RESULT_COLOURS[r], figure, labels[r]);
    }
    append_yield(figure, sizeof figure, first_pass, units);
    append_card(out, "#555", figure, "first-pass yield");
    std::snprintf(figure, sizeof figure, "%d of %d", online, known);
    // The card turns red as soon as one known station is offline. With no known station it reads
    // "0 of 0" in green.
    append_card(out, online < known ? OFFLINE_RED : ONLINE_GREEN, figure, "stations online");
    out += "</div></section>\n";
}

// A negative value means no status has come, shown as a dash. Any nonzero value is shown as
// online.
void append_online_cell(std::string &out, int online)
{
    out += "<td data-label=\"online\">";
    if (online < 0)
        out += "-";
    else
        append_format(out, "<span class=\"badge small\" style=\"background:%s\">%s</span>",
                      online ? ONLINE_GREEN : OFFLINE_RED, online ? "online" : "offline");
    out += "</td>";
}

// Each box by name and step, a failed unit's in red, a box gone in grey.
void append_boxes_cell(std::string &out, const plant_station &station)
{
    out += "<td data-label=\"boxes\">";
    if (station.boxes.empty())
        out += "-";
    for (const plant_box &box : station.boxes) {
        // A unit is marked failed only by this exact step text. A box is grey when its status was
        // readable and says it is not up; failed wins when both hold.
        const bool failed = box.step_text == "remove the unit: failed";
        const bool gone = box.readable && !box.up;
        append_format(out, "<span class=\"box%s\"", failed ? " failed" : gone ? " gone" : "");
        // The unit's name appears as a tooltip only when the box holds one.
        if (!box.unit.empty()) {
            out += " title=\"unit ";
            append_html_text(out, box.unit.c_str());
            out += "\"";
        }
        out += "><b>";
        append_html_text(out, box.box.c_str());
        out += "</b> <i>";
        // Shows the step's words, else its raw step, else a dash.
        append_html_text_or_dash(out, box.step_text.empty() ? box.step.c_str() : box.step_text.c_str());
        out += "</i></span>";
    }
    out += "</td>";
}

void append_number_cell(std::string &out, const char *label, std::uint64_t value, bool alert = false)
{
    // The label is written unescaped, so only fixed labels may be passed. With alert, the number
    // is wrapped in an alert span.
    append_format(out, "<td class=\"n\" data-label=\"%s\">%s%llu%s</td>", label, alert ? "<span class=\"alert\">" : "",
                  static_cast<unsigned long long>(value), alert ? "</span>" : "");
}

void append_confirmed_cell(std::string &out, const chain_head &confirmed)
{
    // One span, so that a phone's row keeps the seq beside its head.
    out += "<td class=\"nw\" data-label=\"collected\"><span>";
    // A seq of 0 stands for no record collected, shown as a dash. Otherwise the full head goes in
    // the tooltip and its first SHORT_HASH characters in the cell.
    if (confirmed.seq == 0) {
        out += "-";
    } else {
        append_format(out, "seq %llu <code title=\"", static_cast<unsigned long long>(confirmed.seq));
        append_html_text(out, confirmed.head);
        out += "\">";
        append_html_text(out, confirmed.head, SHORT_HASH);
        out += "</code>";
    }
    out += "</span></td>";
}

void append_station_row(std::string &out, const plant_station &station)
{
    // The row's border follows the same three states as its online badge.
    const char *colour = station.online < 0 ? UNKNOWN_GREY : station.online ? ONLINE_GREEN : OFFLINE_RED;
    append_format(out, "<tr style=\"border-left-color:%s\"><td data-label=\"station\">", colour);
    append_html_text_or_dash(out, station.name.c_str());
    out += "</td>";
    append_online_cell(out, station.online);
    append_boxes_cell(out, station);
    out += "<td class=\"nw\" data-label=\"last record\">";
    append_html_text_or_dash(out, station.last_record_text.c_str());
    out += "</td>";
    append_number_cell(out, "passed", station.today[LOG_PASS]);
    append_number_cell(out, "failed", station.today[LOG_FAIL]);
    append_number_cell(out, "errors", station.today[LOG_ERROR]);
    char yield[32];
    append_yield(yield, sizeof yield, station.today_first_pass, station.today_units);
    append_format(out, "<td class=\"n\" data-label=\"first pass\">%s</td>", yield);
    append_confirmed_cell(out, station.confirmed);
    // The refused figure is the sum over every kind of refusal for this station. Any total above
    // zero is flagged as an alert.
    std::uint64_t refused = 0;
    for (std::uint64_t each : station.refused)
        refused += each;
    append_number_cell(out, "refused", refused, refused > 0);
    out += "</tr>\n";
}

void append_stations(std::string &out, const plant_snapshot &plant)
{
    out += "<section><h2>Stations</h2>";
    // With no station, a sentence stands in place of the table, so an empty table is never drawn.
    if (plant.stations.empty()) {
        out += "<p class=\"none\">No station has a record or a status yet.</p></section>\n";
        return;
    }
    out += "<table class=\"stack\"><thead><tr><th>station</th><th>online</th><th>boxes</th><th>last record (UTC)</th>"
           "<th class=\"n\">passed</th><th class=\"n\">failed</th><th class=\"n\">errors</th>"
           "<th class=\"n\">first pass</th><th>collected</th><th class=\"n\">refused</th></tr></thead><tbody>\n";
    for (const plant_station &station : plant.stations)
        append_station_row(out, station);
    out += "</tbody></table><p class=\"none\">passed, failed, errors: today's records; first pass: today's units "
           "whose first record today passed; collected: the last record the collector holds and told the "
           "station.</p></section>\n";
}

void append_header(std::string &out, const plant_snapshot &plant)
{
    out += "<header><h1>Plant ";
    append_html_text_or_dash(out, plant.prefix.c_str());
    out += "</h1><dl class=\"facts\"><div><dt>broker</dt><dd>";
    // Only two states are shown here; the header does not say whether the first try is still under
    // way.
    out += plant.broker_connected ? "connected" : "away";
    out += "</dd></div><div><dt>central log</dt><dd>";
    append_html_text(out, plant.log_path.c_str());
    append_format(out, "</dd></div><div><dt>stations</dt><dd>%zu</dd></div></dl></header>\n", plant.stations.size());
}

} // namespace

std::string plant_page(const plant_snapshot &plant)
{
    std::string out;
    // About 8 KiB for the fixed parts plus 1 KiB per station, so the string rarely reallocates
    // while it is built. It still grows past this if needed.
    out.reserve(8192 + 1024 * plant.stations.size());
    // The sections are appended in page order. The head takes the title and the page's styles; the
    // foot takes torvactl's version.
    append_page_head(out, "Plant " + plant.prefix + " - torvactl", PLANT_STYLE);
    append_header(out, plant);
    append_today(out, plant);
    append_stations(out, plant);
    append_page_foot(out, plant.version.c_str());
    return out;
}
