/*
 * Turns a plant_snapshot into the collector's JSON status document or its Prometheus metrics text,
 * and connects those renderers to the status server through a site callback. The JSON side nests
 * one object per station, holding its boxes, all-time and today's counts, the confirmed chain head
 * and refusal counts. Small append helpers build it by writing straight into one growing string.
 * The metrics side writes each family's header once through append_family, then one sample per
 * station, or per station and label value. append_sample opens each sample's label set and every
 * caller closes it. render takes a fresh snapshot of the view for each request and picks the
 * renderer by resource.
 */
#include "broker/plant_render.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <memory>

#include "audit/json_text.h"
#include "status/status_format.h"

namespace {

// Indexed by result number, so the order must follow the result indices of the count arrays; the
// same keys name the results in both the units and the today objects.
const char *const RESULT_KEYS[LOG_RESULT_COUNT] = {"passed", "failed", "errors", "interrupted"};

unsigned long long number(std::uint64_t value)
{
    return static_cast<unsigned long long>(value);
}

// Writes {"passed": N, ...}, with a separator before every key but the first.
void append_json_counts(std::string &out, const std::uint64_t (&counts)[LOG_RESULT_COUNT])
{
    out += "{";
    for (int r = 0; r < LOG_RESULT_COUNT; ++r)
        append_format(out, "%s\"%s\": %llu", r ? ", " : "", RESULT_KEYS[r], number(counts[r]));
    out += "}";
}

void append_json_box(std::string &out, const plant_box &box)
{
    out += "{\"box\": ";
    print_json_string(out, box.box.c_str());
    out += ", \"step\": ";
    append_json_text_or_null(out, box.step.c_str());
    out += ", \"step_text\": ";
    append_json_text_or_null(out, box.step_text.c_str());
    out += ", \"unit\": ";
    append_json_text_or_null(out, box.unit.c_str());
    out += ", \"up\": ";
    // up means something only when the status parsed, so an unreadable box shows null rather than
    // a false up.
    out += box.readable ? (box.up ? "true" : "false") : "null";
    out += "}";
}

void append_json_today(std::string &out, const plant_station &station)
{
    out += "{";
    for (int r = 0; r < LOG_RESULT_COUNT; ++r)
        append_format(out, "\"%s\": %llu, ", RESULT_KEYS[r], number(station.today[r]));
    append_format(out, "\"units\": %llu, \"first_pass_yield\": ", number(station.today_units));
    // The yield divides by today's units, so it is written only when there is at least one: 3
    // first-pass units of 4 give 0.7500, and no units give null.
    if (station.today_units > 0)
        append_format(out, "%.4f", plant_first_pass_yield(station));
    else
        out += "null";
    out += "}";
}

void append_json_station(std::string &out, const plant_station &station)
{
    out += "{\"station\": ";
    print_json_string(out, station.name.c_str());
    out += ", \"online\": ";
    // online has three states: -1 (no retained topic known) becomes null, 1 becomes true and 0
    // becomes false.
    out += station.online < 0 ? "null" : station.online ? "true" : "false";
    out += ", \"boxes\": [";
    for (std::size_t i = 0; i < station.boxes.size(); ++i) {
        out += i ? ", " : "";
        append_json_box(out, station.boxes[i]);
    }
    append_format(out, "], \"records\": %llu, \"units\": ", number(station.records));
    append_json_counts(out, station.units);
    out += ", \"last_record\": ";
    append_json_text_or_null(out, station.last_record_text.c_str());
    out += ", \"today\": ";
    append_json_today(out, station);
    out += ", \"confirmed\": ";
    // A seq of 0 means the collector has told the station nothing, so the whole object is null.
    if (station.confirmed.seq > 0) {
        append_format(out, "{\"seq\": %llu, \"head\": ", number(station.confirmed.seq));
        print_json_string(out, station.confirmed.head);
        out += "}";
    } else {
        out += "null";
    }
    out += ", \"refused\": {";
    for (int i = 0; i < REFUSED_KIND_COUNT; ++i)
        append_format(out, "%s\"%s\": %llu", i ? ", " : "", REFUSAL_KEYS[i], number(station.refused[i]));
    out += "}}";
}

// name{station="..." and the sample's labels and value follow.
void append_sample(std::string &out, const char *name, const plant_station &station)
{
    out += name;
    append_label(out, "station", station.name.c_str(), true);
}

void append_records(std::string &out, const plant_snapshot &plant)
{
    // Each family's header is written once, before every station's samples, so a family's samples
    // stay together.
    append_family(out, "torva_collect_records_total", "counter", "Records of the station the central log holds.");
    for (const plant_station &station : plant.stations) {
        append_sample(out, "torva_collect_records_total", station);
        // Closes the label set that append_sample left open, then writes the value and ends the
        // line.
        append_format(out, "} %llu\n", number(station.records));
    }
    append_family(out, "torva_collect_units_total", "counter",
                  "Units of the station in the central log (distinct IDNums), each counted once, by the result of "
                  "its first record.");
    for (const plant_station &station : plant.stations) {
        // Zero counts are written too, so every station has one series for each of the
        // LOG_RESULT_COUNT results.
        for (int r = 0; r < LOG_RESULT_COUNT; ++r) {
            append_sample(out, "torva_collect_units_total", station);
            append_label(out, "result", LOG_RESULT_NAMES[r]);
            append_format(out, "} %llu\n", number(station.units[r]));
        }
    }
    append_family(out, "torva_collect_last_record_timestamp_seconds", "gauge",
                  "The time the station's last record in the central log names, in seconds since 1970 (0 for "
                  "none).");
    for (const plant_station &station : plant.stations) {
        append_sample(out, "torva_collect_last_record_timestamp_seconds", station);
        // last_record_time is signed, hence PRId64 rather than %llu; it is 0 when the station has
        // no record.
        append_format(out, "} %" PRId64 "\n", station.last_record_time);
    }
}

void append_refused(std::string &out, const plant_snapshot &plant)
{
    append_family(out, "torva_collect_refused_total", "counter",
                  "Messages on the station's records topic that the collector refused and kept in CENTRAL.refused, "
                  "by reason.");
    for (const plant_station &station : plant.stations) {
        for (int i = 0; i < REFUSED_KIND_COUNT; ++i) {
            append_sample(out, "torva_collect_refused_total", station);
            append_label(out, "reason", REFUSAL_KEYS[i]);
            append_format(out, "} %llu\n", number(station.refused[i]));
        }
    }
}

void append_online(std::string &out, const plant_snapshot &plant)
{
    append_family(out, "torva_station_online", "gauge",
                  "The station's retained online topic: 1 while it is connected to the broker, 0 once it left or "
                  "was lost; no series while the broker holds none.");
    for (const plant_station &station : plant.stations) {
        // A station whose online topic is unknown (-1) gets no series at all, rather than a 0.
        if (station.online < 0)
            continue;
        append_sample(out, "torva_station_online", station);
        append_format(out, "} %d\n", station.online);
    }
}

std::string render(void *view, status_resource resource)
{
    // Each request gets its own snapshot, taken at the current wall-clock time, so today's figures
    // roll over with the clock even when no new record arrives.
    std::unique_ptr<plant_snapshot> plant(new plant_snapshot);
    static_cast<plant_view *>(view)->snapshot(*plant, static_cast<std::int64_t>(std::time(nullptr)));
    // Any resource other than the page and the JSON gets the metrics text.
    if (resource == STATUS_PAGE)
        return plant_page(*plant);
    if (resource == STATUS_JSON)
        return plant_json(*plant);
    return plant_metrics(*plant);
}

} // namespace

std::string plant_json(const plant_snapshot &plant)
{
    std::string out = "{\"prefix\": ";
    print_json_string(out, plant.prefix.c_str());
    out += ", \"today\": ";
    print_json_string(out, plant.today);
    append_format(out, ", \"broker_up\": %s, \"stations\": [", plant.broker_connected ? "true" : "false");
    for (std::size_t i = 0; i < plant.stations.size(); ++i) {
        out += i ? ", " : "";
        append_json_station(out, plant.stations[i]);
    }
    out += "]}\n";
    return out;
}

std::string plant_metrics(const plant_snapshot &plant)
{
    std::string out;
    // A size hint of about 1 KiB per station plus 1 KiB; the string still grows if the text is
    // longer.
    out.reserve(1024 + 1024 * plant.stations.size());
    append_records(out, plant);
    append_refused(out, plant);
    append_online(out, plant);
    return out;
}

double plant_first_pass_yield(const plant_station &station)
{
    // Callers must check that today_units is above 0 first, as append_json_today does.
    return static_cast<double>(station.today_first_pass) / static_cast<double>(station.today_units);
}

status_site plant_status_site(plant_view &view)
{
    // render gets &view back as its void pointer, so the view must outlive the status server that
    // holds this site.
    return status_site{"the collector", render, &view};
}
