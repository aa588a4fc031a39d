#include "audit/unit_record.h"

#include "audit/json_text.h"

namespace {

const char *const FIELD_KEYS[UNIT_FIELD_COUNT] = {"speed_nc", "speed_n", "speed_p", "direction", "reversing"};
const char *const FIELD_LABELS[UNIT_FIELD_COUNT] = {"C-NC", "C-N", "C-P", "direction", "reversing"};
const char *const RESULT_NAMES[] = {"pass", "fail", "error", "interrupted"};

bool speed_is(const motor_reading &held, int index, int golden)
{
    return held.speed_valid[index] && held.speed[index] == golden;
}

// The unit's name comes from whichever reading there is.
const motor_reading *identifying_reading(const unit_record &record)
{
    if (record.has_before)
        return &record.before;
    return record.has_after ? &record.after : nullptr;
}

void print_json_string_or_null(std::FILE *out, const char *text)
{
    if (text)
        print_json_string(out, text);
    else
        std::fputs("null", out);
}

void print_json_reading_or_null(std::FILE *out, bool has, const motor_reading &reading)
{
    if (has)
        print_settings_json(out, reading);
    else
        std::fputs("null", out);
}

// "1500/1200/900 cw disabled"; a speed that is no number in quotes, a radio
// that matched nothing as "?".
void print_settings_text(std::FILE *out, bool has, const motor_reading &reading)
{
    if (!has) {
        std::fputc('-', out);
        return;
    }
    for (int i = 0; i < SPEED_SETTING_COUNT; i++) {
        if (i > 0)
            std::fputc('/', out);
        if (reading.speed_valid[i]) {
            std::fprintf(out, "%d", reading.speed[i]);
        } else {
            std::fputc('"', out);
            print_escaped(out, reading.speed_text[i]);
            std::fputc('"', out);
        }
    }
    std::fprintf(out, " %s %s", reading.direction ? reading.direction->key : "?",
                 reading.reversing ? reading.reversing->key : "?");
}

} // namespace

const char *unit_result_name(unit_result result)
{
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

void format_utc_time(char *text, std::size_t size, std::time_t when)
{
    const std::tm *utc = std::gmtime(&when);
    if (!utc || std::strftime(text, size, "%Y-%m-%dT%H:%M:%SZ", utc) == 0)
        text[0] = '\0';
}

void judge_unit(unit_record &record, const motor_values &golden)
{
    const motor_reading &after = record.after;
    bool all_same = true;
    for (int i = 0; i < SPEED_SETTING_COUNT; i++)
        record.differs[i] = !speed_is(after, i, golden.speed[i]);
    record.differs[SPEED_SETTING_COUNT] = after.direction != golden.direction;
    record.differs[SPEED_SETTING_COUNT + 1] = after.reversing != golden.reversing;
    for (bool differs : record.differs)
        all_same = all_same && !differs;
    record.result = all_same ? UNIT_PASS : UNIT_FAIL;
}

void print_unit_json(std::FILE *out, const unit_record &record)
{
    const motor_reading *named = identifying_reading(record);
    std::fputs("{\"time\": ", out);
    print_json_string(out, record.time);
    std::fputs(", \"device\": ", out);
    print_json_string(out, record.device);
    std::fputs(", \"idnum\": ", out);
    print_json_string_or_null(out, named ? named->idnum : nullptr);
    std::fputs(", \"code\": ", out);
    print_json_string_or_null(out, named ? named->code : nullptr);
    std::fputs(", \"before\": ", out);
    print_json_reading_or_null(out, record.has_before, record.before);
    std::fputs(", \"after\": ", out);
    print_json_reading_or_null(out, record.has_after, record.after);
    std::fprintf(out, ", \"result\": \"%s\", \"differs\": [", RESULT_NAMES[record.result]);
    bool first = true;
    for (int i = 0; i < UNIT_FIELD_COUNT; i++) {
        if (record.result == UNIT_FAIL && record.differs[i]) {
            std::fprintf(out, "%s\"%s\"", first ? "" : ", ", FIELD_KEYS[i]);
            first = false;
        }
    }
    std::fputs("], \"why\": ", out);
    const bool has_why = record.result == UNIT_ERROR || record.result == UNIT_INTERRUPTED;
    print_json_string_or_null(out, has_why ? record.why : nullptr);
    if (record.has_secs)
        std::fprintf(out, ", \"secs\": %.1f", record.secs);
    std::fputs("}\n", out);
}

void print_unit_line(std::FILE *out, const unit_record &record)
{
    const motor_reading *named = identifying_reading(record);
    std::fprintf(out, "%s  ", record.time);
    print_escaped(out, named ? named->idnum : "-");
    std::fputc(' ', out);
    print_escaped(out, named ? named->code : "-");
    std::fputs("  before ", out);
    print_settings_text(out, record.has_before, record.before);
    std::fputs("  after ", out);
    print_settings_text(out, record.has_after, record.after);
    std::fprintf(out, "  %s", RESULT_NAMES[record.result]);
    if (record.result == UNIT_FAIL) {
        const char *separator = ": ";
        for (int i = 0; i < UNIT_FIELD_COUNT; i++) {
            if (record.differs[i]) {
                std::fprintf(out, "%s%s", separator, FIELD_LABELS[i]);
                separator = ", ";
            }
        }
    } else if (record.result != UNIT_PASS) {
        std::fputs(": ", out);
        print_escaped(out, record.why);
    }
    std::fputc('\n', out);
}
