#include "station/status_render.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "audit/json_text.h"
#include "audit/text_escape.h"

namespace {

const char *const TOTAL_KEYS[UNIT_RESULTS] = {"passed", "failed", "errors", "interrupted"};

void append_json_text_or_null(std::string &out, const char *text)
{
    if (text[0] != '\0')
        print_json_string(out, text);
    else
        out += "null";
}

// The step as the terminal names it, but a unit --count holds back is
// "waiting" (the terminal's "held (count)"): a dashboard matches a fixed set.
const char *json_step_name(box_activity step)
{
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
    append_format(out, ", \"secs\": %.1f, \"up\": %s, \"last_unit\": ", box.secs, box.up ? "true" : "false");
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

// A label's value as Prometheus reads it: backslash, quote and line feed
// escaped; valid UTF-8 as it is, and a byte of no UTF-8 as the character of
// its value, as the log's JSON reads to a generic reader, so any device path
// gives valid UTF-8.
void append_label_value(std::string &out, const char *text)
{
    const std::size_t length = std::strlen(text);
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text);
    for (std::size_t i = 0; i < length;) {
        const unsigned char byte = bytes[i];
        const std::size_t sequence = utf8_sequence_length(bytes + i, length - i);
        if (byte == '\\' || byte == '"') {
            out += '\\';
            out += static_cast<char>(byte);
        } else if (byte == '\n') {
            out += "\\n";
        } else if (sequence > 1) {
            out.append(text + i, sequence);
            i += sequence;
            continue;
        } else if (byte >= 0x80) {
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        } else {
            out += static_cast<char>(byte);
        }
        ++i;
    }
}

void append_label(std::string &out, const char *name, const char *value, bool first = false)
{
    out += first ? "{" : ",";
    out += name;
    out += "=\"";
    append_label_value(out, value);
    out += '"';
}

void append_family(std::string &out, const char *name, const char *type, const char *help)
{
    append_format(out, "# HELP %s ", name);
    out += help;
    append_format(out, "\n# TYPE %s %s\n", name, type);
}

// name{station="...",box="..." and the sample's value follows.
void append_box_sample(std::string &out, const char *name, const station_status &status, const box_status &box)
{
    out += name;
    append_label(out, "station", status.station, true);
    append_label(out, "box", box.box);
}

void append_units(std::string &out, const station_status &status)
{
    append_family(out, "torva_units_total", "counter", "Units the station recorded, by box and result.");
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
    for (int f = 0; f < UNIT_FIELD_COUNT; ++f) {
        out += "torva_field_failures_total";
        append_label(out, "station", status.station, true);
        append_label(out, "field", unit_field_key(f));
        append_format(out, "} %ld\n", status.field_failures[f]);
    }
}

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
        append_box_sample(out, "torva_unit_duration_seconds_count", status, box);
        append_format(out, "} %ld\n", below);
    }
}

} // namespace

void append_format(std::string &out, const char *format, ...)
{
    char piece[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    if (n > 0)
        out.append(piece, static_cast<std::size_t>(n) < sizeof piece ? static_cast<std::size_t>(n) : sizeof piece - 1);
}

std::string status_json(const station_status &status)
{
    std::string out = "{\"station\": ";
    append_json_text_or_null(out, status.station);
    const char *const names[] = {"order", "lot", "operator", "recipe", "head", "started"};
    const char *const values[] = {status.order, status.lot, status.operator_name,
                                  status.recipe, status.head,  status.started};
    for (int i = 0; i < 6; ++i) {
        append_format(out, ", \"%s\": ", names[i]);
        append_json_text_or_null(out, values[i]);
    }
    out += ", \"boxes\": [";
    for (int i = 0; i < status.box_count; ++i) {
        out += i ? ", " : "";
        append_json_box(out, status.boxes[i]);
    }
    out += "], \"totals\": ";
    append_json_totals(out, status.totals);
    out += ", \"order_totals\": ";
    append_json_totals(out, status.order_totals);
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
    out.reserve(4096 + 2048 * static_cast<std::size_t>(status.box_count));
    append_units(out, status);
    append_field_failures(out, status);
    append_order_records(out, status);
    append_box_up(out, status);
    append_durations(out, status);
    append_family(out, "torva_last_record_timestamp_seconds", "gauge",
                  "When the audit log took its last record, in seconds since 1970 (0 before the first).");
    append_format(out, "torva_last_record_timestamp_seconds %" PRId64 "\n", status.last_record_time);
    append_family(out, "torva_log_records_total", "counter", "Records the audit log took since the station started.");
    append_format(out, "torva_log_records_total %ld\n", status.log_records);
    append_family(out, "torva_build_info", "gauge", "torvactl's version, as the value 1.");
    out += "torva_build_info";
    append_label(out, "version", version, true);
    out += "} 1\n";
    return out;
}
