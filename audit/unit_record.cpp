/*
 * Turns a unit_record into its two printed forms, the audit log's JSON line and the operator's
 * text line, and judges a unit's after reading against the golden settings. Both forms index the
 * same field and result tables, so a field's place in differs picks its key and its label alike.
 * judge_unit fills result and differs, and the printers trust them: differs is printed only for
 * fail and why only for error and interrupted. The unit's IDNum and Code come from
 * identifying_reading in both forms, so a unit with no reading prints null or "-".
 */
#include "audit/unit_record.h"

#include "audit/json_text.h"

namespace {

// Indexed by field: the SPEED_SETTING_COUNT speeds first, then direction and reversing; the label
// table has the same order.
const char *const FIELD_KEYS[UNIT_FIELD_COUNT] = {"speed_nc", "speed_n", "speed_p", "direction", "reversing"};
const char *const FIELD_LABELS[UNIT_FIELD_COUNT] = {"C-NC", "C-N", "C-P", "direction", "reversing"};
// Indexed by unit_result, so an enum value picks its name directly.
const char *const RESULT_NAMES[] = {"pass", "fail", "error", "interrupted"};

// A speed that did not read as a number never matches, so an unreadable speed always counts as
// differing.
bool speed_is(const motor_reading &held, int index, int golden)
{
    return held.speed_valid[index] && held.speed[index] == golden;
}

void print_json_string_or_null(json_sink out, const char *text)
{
    if (text)
        print_json_string(out, text);
    else
        out.put("null");
}

void print_json_reading_or_null(json_sink out, bool has, const motor_reading &reading)
{
    if (has)
        print_settings_json(out, reading);
    else
        out.put("null");
}

// The golden settings as the record's "golden": the five keys of before and
// after, every one given.
void print_golden_json(json_sink out, const motor_values &golden)
{
    // A golden speed that is not given is written as 0.
    out.put('{');
    for (int i = 0; i < SPEED_SETTING_COUNT; i++) {
        char member[48];
        std::snprintf(member, sizeof member, "%s\"%s\": %d", i == 0 ? "" : ", ", speed_settings[i].key,
                      golden.has_speed[i] ? golden.speed[i] : 0);
        out.put(member);
    }
    out.put(", \"direction\": ");
    print_json_string_or_null(out, golden.direction ? golden.direction->key : nullptr);
    out.put(", \"reversing\": ");
    print_json_string_or_null(out, golden.reversing ? golden.reversing->key : nullptr);
    out.put('}');
}

// A text of the run's, null when not given.
void print_origin_text(json_sink out, const char *key, const char *text)
{
    out.put(", \"");
    out.put(key);
    out.put("\": ");
    // An empty text is written as null, not as "".
    print_json_string_or_null(out, text[0] ? text : nullptr);
}

// Each member is written with a leading ", ", so this must follow other members of an object
// already opened.
void print_origin_json(json_sink out, const unit_origin &origin)
{
    print_origin_text(out, "recipe", origin.recipe);
    out.put(", \"golden\": ");
    print_golden_json(out, origin.golden);
    print_origin_text(out, "station", origin.station);
    print_origin_text(out, "order", origin.order);
    print_origin_text(out, "lot", origin.lot);
    print_origin_text(out, "operator", origin.operator_id);
    print_origin_text(out, "tool", origin.tool);
}

// "1500/1200/900 cw disabled"; a speed that is no number in quotes, a radio
// that matched nothing as "?".
void append_settings_text(std::string &line, bool has, const motor_reading &reading)
{
    // A reading that was never taken shows as "-".
    if (!has) {
        line += '-';
        return;
    }
    char number[16];
    for (int i = 0; i < SPEED_SETTING_COUNT; i++) {
        if (i > 0)
            line += '/';
        // A speed that did not parse shows its raw text, escaped and quoted, e.g. 1500/"abc"/900
        // cw ?.
        if (reading.speed_valid[i]) {
            std::snprintf(number, sizeof number, "%d", reading.speed[i]);
            line += number;
        } else {
            line += '"';
            append_escaped(line, reading.speed_text[i]);
            line += '"';
        }
    }
    line += ' ';
    line += reading.direction ? reading.direction->key : "?";
    line += ' ';
    line += reading.reversing ? reading.reversing->key : "?";
}

} // namespace

const motor_reading *identifying_reading(const unit_record &record)
{
    // The before reading is preferred; the after names the unit only when no before was read.
    if (record.has_before)
        return &record.before;
    return record.has_after ? &record.after : nullptr;
}

const char *unit_result_name(unit_result result)
{
    // No range check: result must be one of the four unit_result values.
    return RESULT_NAMES[result];
}

const char *unit_field_key(int field)
{
    return FIELD_KEYS[field];
}

const char *unit_field_label(int field)
{
    return FIELD_LABELS[field];
}

// Leaves "" when gmtime fails or the text does not fit size.
void format_utc_time(char *text, std::size_t size, std::time_t when)
{
    const std::tm *utc = std::gmtime(&when);
    if (!utc || std::strftime(text, size, "%Y-%m-%dT%H:%M:%SZ", utc) == 0)
        text[0] = '\0';
}

// The judgment uses only after; before plays no part in pass or fail.
void judge_unit(unit_record &record, const motor_values &golden)
{
    const motor_reading &after = record.after;
    bool all_same = true;
    for (int i = 0; i < SPEED_SETTING_COUNT; i++)
        record.differs[i] = !speed_is(after, i, golden.speed[i]);
    // Direction and reversing are compared by pointer, so they match only when after points at the
    // same entry as golden; a null (unmatched) radio differs from any given golden one.
    record.differs[SPEED_SETTING_COUNT] = after.direction != golden.direction;
    record.differs[SPEED_SETTING_COUNT + 1] = after.reversing != golden.reversing;
    for (bool differs : record.differs)
        all_same = all_same && !differs;
    // Pass only when all UNIT_FIELD_COUNT fields match, e.g. golden 1500 against a valid after
    // speed of 1500 is no difference.
    record.result = all_same ? UNIT_PASS : UNIT_FAIL;
}

void print_unit_json(json_sink out, const unit_record &record)
{
    const motor_reading *named = identifying_reading(record);
    char seq[32];
    // seq opens the object, so every record starts the same way.
    std::snprintf(seq, sizeof seq, "{\"seq\": %llu, \"prev\": ", static_cast<unsigned long long>(record.seq));
    out.put(seq);
    // An empty prev, which the first record of a chain has, is written as null.
    print_json_string_or_null(out, record.prev[0] ? record.prev : nullptr);
    out.put(", \"time\": ");
    print_json_string(out, record.time);
    out.put(", \"device\": ");
    print_json_string(out, record.device);
    out.put(", \"box\": ");
    print_json_string_or_null(out, record.box[0] ? record.box : nullptr);
    out.put(", \"idnum\": ");
    print_json_string_or_null(out, named ? named->idnum : nullptr);
    out.put(", \"code\": ");
    print_json_string_or_null(out, named ? named->code : nullptr);
    out.put(", \"before\": ");
    print_json_reading_or_null(out, record.has_before, record.before);
    out.put(", \"after\": ");
    print_json_reading_or_null(out, record.has_after, record.after);
    out.put(", \"result\": \"");
    out.put(RESULT_NAMES[record.result]);
    out.put("\", \"differs\": [");
    bool first = true;
    for (int i = 0; i < UNIT_FIELD_COUNT; i++) {
        // The differs array is empty for every result but fail, even if differs holds stale flags.
        if (record.result == UNIT_FAIL && record.differs[i]) {
            out.put(first ? "\"" : ", \"");
            out.put(FIELD_KEYS[i]);
            out.put('"');
            first = false;
        }
    }
    out.put("], \"why\": ");
    const bool has_why = record.result == UNIT_ERROR || record.result == UNIT_INTERRUPTED;
    print_json_string_or_null(out, has_why ? record.why : nullptr);
    // secs is omitted entirely, key and all, when has_secs is false.
    if (record.has_secs) {
        char secs[352];
        std::snprintf(secs, sizeof secs, ", \"secs\": %.1f", record.secs);
        out.put(secs);
    }
    // The origin members close the object after secs.
    print_origin_json(out, record.origin);
    out.put("}\n");
}

void append_unit_line(std::string &line, const unit_record &record)
{
    const motor_reading *named = identifying_reading(record);
    line += record.time;
    line += "  ";
    // "-" stands for IDNum and Code when neither reading was taken.
    append_escaped(line, named ? named->idnum : "-");
    line += ' ';
    append_escaped(line, named ? named->code : "-");
    line += "  before ";
    append_settings_text(line, record.has_before, record.before);
    line += "  after ";
    append_settings_text(line, record.has_after, record.after);
    line += "  ";
    line += RESULT_NAMES[record.result];
    // Fail lists the labels of the fields that differ, e.g. "fail: C-N, direction".
    if (record.result == UNIT_FAIL) {
        const char *separator = ": ";
        for (int i = 0; i < UNIT_FIELD_COUNT; i++) {
            if (record.differs[i]) {
                line += separator;
                line += FIELD_LABELS[i];
                separator = ", ";
            }
        }
    } else if (record.result != UNIT_PASS) {
        line += ": ";
        append_escaped(line, record.why);
    }
    line += '\n';
}
