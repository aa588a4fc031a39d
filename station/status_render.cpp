/*
 * Renders a station_status in three forms. status_json writes the whole snapshot as one JSON
 * object. status_box_json writes a single box's object through the same append_json_box, so the
 * rows the publisher sends match the server's. status_metrics writes Prometheus text exposition:
 * each family comes from append_family, then its samples, each a name, labels with the station's
 * first (passed true), then "} " and the value. Step names go through json_step_name in both the
 * JSON and the metrics, so the two agree on the set of steps. Everything is read from the snapshot
 * alone; no lock is taken.
 */
#include "station/status_render.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "audit/json_text.h"
#include "status/status_format.h"

namespace {

// Indexed by result, in the same order as the totals arrays they name.
const char *const TOTAL_KEYS[UNIT_RESULTS] = {"passed", "failed", "errors", "interrupted"};

// The step as the terminal names it, but a unit --count holds back is
// "waiting" (the terminal's "held (count)"): a dashboard matches a fixed set.
const char *json_step_name(box_activity step)
{
    // Any other step keeps its terminal name, so only BOX_HELD is renamed.
    return step == BOX_HELD ? screen_activity_name(BOX_WAITING) : screen_activity_name(step);
}

void append_json_box(std::string &out, const box_status &box)
{
    out += "{\"box\": ";
    print_json_string(out, box.box);
    out += ", \"device\": ";
    print_json_string(out, box.device);
    out += ", \"step\": ";
    print_json_string(out, json_step_name(box.step));
    out += ", \"step_text\": ";
    print_json_string(out, box.step_text);
    out += ", \"unit\": ";
    append_json_text_or_null(out, box.unit);
    // The seconds carry one decimal here, where the page rounds them to whole seconds.
    append_format(out, ", \"secs\": %.1f, \"up\": %s, \"last_unit\": ", box.secs, box.up ? "true" : "false");
    // A box with no last result passes "" for both last_unit and last_result, so they take the
    // same form as a box with no unit.
    append_json_text_or_null(out, box.tally.has_last ? box.tally.last_unit : "");
    out += ", \"last_result\": ";
    append_json_text_or_null(out, box.tally.has_last ? unit_result_name(box.tally.last_result) : "");
    out += "}";
}

void append_json_totals(std::string &out, const long *totals)
{
    out += "{";
    for (int r = 0; r < UNIT_RESULTS; ++r)
        append_format(out, "%s\"%s\": %ld", r ? ", " : "", TOTAL_KEYS[r], totals[r]);
    out += "}";
}

// null for a station that does not publish.
void append_json_publish(std::string &out, const publish_status &publish)
{
    if (!publish.publishing) {
        out += "null";
        return;
    }
    append_format(out, "{\"broker_up\": %s, \"confirmed_seq\": ", publish.broker_up ? "true" : "false");
    // A confirmed seq of 0 means nothing has been confirmed yet, so it is written as null rather
    // than 0. The backlog is always a number.
    if (publish.confirmed_seq > 0)
        append_format(out, "%llu", static_cast<unsigned long long>(publish.confirmed_seq));
    else
        out += "null";
    out += ", \"confirmed_head\": ";
    append_json_text_or_null(out, publish.confirmed_head);
    append_format(out, ", \"backlog\": %llu, \"central_mismatch\": %s}",
                  static_cast<unsigned long long>(publish.backlog), publish.central_mismatch ? "true" : "false");
}

// name{station="...",box="..." and the sample's value follows.
void append_box_sample(std::string &out, const char *name, const station_status &status, const box_status &box)
{
    out += name;
    append_label(out, "station", status.station, true);
    append_label(out, "box", box.box);
}

// One sample per box and result: 3 boxes with the four results give 12 lines.
void append_units(std::string &out, const station_status &status)
{
    append_family(out, "torva_units_total", "counter",
                  "Records of units the station took since it started, by box and result: a unit tried again "
                  "counts once per try.");
    for (int i = 0; i < status.box_count; ++i) {
        for (int r = 0; r < UNIT_RESULTS; ++r) {
            append_box_sample(out, "torva_units_total", status, status.boxes[i]);
            append_label(out, "result", unit_result_name(static_cast<unit_result>(r)));
            append_format(out, "} %ld\n", status.boxes[i].tally.units[r]);
        }
    }
}

void append_field_failures(std::string &out, const station_status &status)
{
    append_family(out, "torva_field_failures_total", "counter",
                  "Failed units by the setting that did not read back as the golden value.");
    // Every field gets a sample, zero or not, so each series exists from the start.
    for (int f = 0; f < UNIT_FIELD_COUNT; ++f) {
        out += "torva_field_failures_total";
        append_label(out, "station", status.station, true);
        append_label(out, "field", unit_field_key(f));
        append_format(out, "} %ld\n", status.field_failures[f]);
    }
}

// The order label is whatever status.order holds, including "" for a run with no order.
void append_order_records(std::string &out, const station_status &status)
{
    append_family(out, "torva_order_records", "gauge",
                  "Records of the current work order in the audit log, by result, across restarts.");
    for (int r = 0; r < UNIT_RESULTS; ++r) {
        out += "torva_order_records";
        append_label(out, "station", status.station, true);
        append_label(out, "order", status.order);
        append_label(out, "result", unit_result_name(static_cast<unit_result>(r)));
        append_format(out, "} %ld\n", status.order_totals[r]);
    }
}

void append_box_up(std::string &out, const station_status &status)
{
    append_family(out, "torva_box_up", "gauge", "1 while the box's port is open and answering.");
    for (int i = 0; i < status.box_count; ++i) {
        append_box_sample(out, "torva_box_up", status, status.boxes[i]);
        append_format(out, "} %d\n", status.boxes[i].up ? 1 : 0);
    }
}

void append_durations(std::string &out, const station_status &status)
{
    append_family(out, "torva_unit_duration_seconds", "histogram",
                  "Time from a unit answering to its record, by box.");
    for (int i = 0; i < status.box_count; ++i) {
        const box_status &box = status.boxes[i];
        long below = 0;
        // The buckets are cumulative. b runs to DURATION_BOUNDS_COUNT inclusive, and that last
        // slot holds the units past every bound, written as le="+Inf". With one bound and
        // durations {2, 3}, the lines read 2 and then 5.
        for (int b = 0; b <= DURATION_BOUNDS_COUNT; ++b) {
            below += box.tally.durations[b];
            append_box_sample(out, "torva_unit_duration_seconds_bucket", status, box);
            if (b < DURATION_BOUNDS_COUNT)
                append_format(out, ",le=\"%g\"} %ld\n", DURATION_BOUNDS[b], below);
            else
                append_format(out, ",le=\"+Inf\"} %ld\n", below);
        }
        append_box_sample(out, "torva_unit_duration_seconds_sum", status, box);
        append_format(out, "} %.3f\n", box.tally.duration_sum);
        // After the loop, below holds every unit in every slot, +Inf included, so the count always
        // equals the +Inf bucket.
        append_box_sample(out, "torva_unit_duration_seconds_count", status, box);
        append_format(out, "} %ld\n", below);
    }
}

// The steps a box's step is one of, as /status.json names them.
const box_activity JSON_STEPS[] = {BOX_WAITING,     BOX_READING, BOX_WRITING, BOX_VERIFYING,
                                   BOX_REMOVE_UNIT, BOX_GONE,    BOX_DONE};

// One series per step and box, 1 for the box's step and 0 for the others,
// so a step a box is not in reads 0 rather than missing.
void append_box_steps(std::string &out, const station_status &status)
{
    // Steps are matched by name against json_step_name, so a held box reads 1 under waiting.
    append_family(out, "torva_box_step", "gauge", "1 for the step the box is in, 0 for the others.");
    for (int i = 0; i < status.box_count; ++i) {
        const char *now = json_step_name(status.boxes[i].step);
        for (box_activity step : JSON_STEPS) {
            const char *name = screen_activity_name(step);
            append_box_sample(out, "torva_box_step", status, status.boxes[i]);
            append_label(out, "step", name);
            append_format(out, "} %d\n", std::strcmp(name, now) == 0 ? 1 : 0);
        }
    }
    // The same seconds in the step as the JSON's, with one decimal.
    append_family(out, "torva_box_step_seconds", "gauge", "Seconds the box has been in its step.");
    for (int i = 0; i < status.box_count; ++i) {
        append_box_sample(out, "torva_box_step_seconds", status, status.boxes[i]);
        append_format(out, "} %.1f\n", status.boxes[i].secs);
    }
}

// name{station="..."} and its value.
void append_station_sample(std::string &out, const char *name, const station_status &status, const char *value)
{
    out += name;
    append_label(out, "station", status.station, true);
    out += "} ";
    out += value;
    out += "\n";
}

void append_publish(std::string &out, const station_status &status)
{
    const publish_status &publish = status.publish;
    // A station that does not publish leaves out these families entirely, rather than writing
    // zeros.
    if (!publish.publishing)
        return;
    char value[32];
    append_family(out, "torva_broker_up", "gauge", "1 while the station is connected to the plant's broker.");
    append_station_sample(out, "torva_broker_up", status, publish.broker_up ? "1" : "0");
    append_family(out, "torva_publish_backlog_records", "gauge",
                  "Records of the audit log the collector has not confirmed: the log's last seq less the "
                  "collector's.");
    // 32 bytes hold any unsigned 64-bit count.
    std::snprintf(value, sizeof value, "%llu", static_cast<unsigned long long>(publish.backlog));
    append_station_sample(out, "torva_publish_backlog_records", status, value);
    append_family(out, "torva_central_mismatch", "gauge",
                  "1 when the collector's head for this station is not this log's record there.");
    append_station_sample(out, "torva_central_mismatch", status, publish.central_mismatch ? "1" : "0");
}

} // namespace

std::string status_json(const station_status &status)
{
    std::string out = "{\"station\": ";
    append_json_text_or_null(out, status.station);
    // The names and values pair by index, and the loop below walks six of each; all three must
    // change together.
    const char *const names[] = {"order", "lot", "operator", "recipe", "head", "started"};
    const char *const values[] = {status.order, status.lot, status.operator_name,
                                  status.recipe, status.head,  status.started};
    for (int i = 0; i < 6; ++i) {
        append_format(out, ", \"%s\": ", names[i]);
        append_json_text_or_null(out, values[i]);
    }
    out += ", \"boxes\": [";
    for (int i = 0; i < status.box_count; ++i) {
        // A comma goes before every box but the first.
        out += i ? ", " : "";
        append_json_box(out, status.boxes[i]);
    }
    out += "], \"totals\": ";
    append_json_totals(out, status.totals);
    out += ", \"order_totals\": ";
    append_json_totals(out, status.order_totals);
    out += ", \"publish\": ";
    append_json_publish(out, status.publish);
    out += "}\n";
    return out;
}

std::string status_box_json(const box_status &box)
{
    std::string out;
    append_json_box(out, box);
    return out;
}

std::string status_metrics(const station_status &status, const char *version)
{
    std::string out;
    // The reserve grows with the boxes: 4 boxes give 4096 + 2048 × 4 = 12288 bytes. The text can
    // still grow past it.
    out.reserve(4096 + 2048 * static_cast<std::size_t>(status.box_count));
    append_units(out, status);
    append_field_failures(out, status);
    append_order_records(out, status);
    append_box_up(out, status);
    append_durations(out, status);
    append_box_steps(out, status);
    char value[32];
    append_family(out, "torva_last_record_timestamp_seconds", "gauge",
                  "When the audit log took its last record, in seconds since 1970 (0 before the first).");
    // PRId64 matches the int64_t time on every platform, where %ld would not.
    std::snprintf(value, sizeof value, "%" PRId64, status.last_record_time);
    append_station_sample(out, "torva_last_record_timestamp_seconds", status, value);
    append_family(out, "torva_start_time_seconds", "gauge", "When the station started, in seconds since 1970.");
    std::snprintf(value, sizeof value, "%" PRId64, status.started_at);
    append_station_sample(out, "torva_start_time_seconds", status, value);
    append_family(out, "torva_log_records_total", "counter", "Records the audit log took since the station started.");
    std::snprintf(value, sizeof value, "%ld", status.log_records);
    append_station_sample(out, "torva_log_records_total", status, value);
    append_publish(out, status);
    // The version travels as a label; the sample's value is always 1.
    append_family(out, "torva_build_info", "gauge", "torvactl's version, as the value 1.");
    out += "torva_build_info";
    append_label(out, "station", status.station, true);
    append_label(out, "version", version);
    out += "} 1\n";
    return out;
}
