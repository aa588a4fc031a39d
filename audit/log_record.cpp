#include "audit/log_record.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "audit/log_json.h"

const char *const LOG_FIELD_KEYS[LOG_FIELD_COUNT] = {"speed_nc", "speed_n", "speed_p", "direction", "reversing"};
const char *const LOG_FIELD_LABELS[LOG_FIELD_COUNT] = {"C-NC", "C-N", "C-P", "direction", "reversing"};
const char *const LOG_RESULT_NAMES[LOG_RESULT_COUNT] = {"pass", "fail", "error", "interrupted"};

namespace {

// A text field: a string is kept, null or any other value leaves "".
bool read_text(json_cursor &json, char *out, std::size_t size, bool *present = nullptr)
{
    out[0] = '\0';
    if (json.peek() != '"')
        return json.skip_value(1);
    if (present)
        *present = true;
    return json.take_string(out, size);
}

// One setting of before or after: a number's text, a string, or "".
bool read_value(json_cursor &json, char *out)
{
    const char next = json.peek();
    if (next == '"')
        return json.take_string(out, LOG_VALUE_SIZE);
    if (next == '-' || (next >= '0' && next <= '9'))
        return json.take_number(out, LOG_VALUE_SIZE);
    out[0] = '\0';
    return json.skip_value(2);
}

int field_index(const char *key)
{
    for (int i = 0; i < LOG_FIELD_COUNT; i++) {
        if (std::strcmp(key, LOG_FIELD_KEYS[i]) == 0)
            return i;
    }
    return -1;
}

// before or after: an object of the five settings, or anything else for none.
bool read_settings(json_cursor &json, bool &has, char (&values)[LOG_FIELD_COUNT][LOG_VALUE_SIZE])
{
    for (auto &value : values)
        value[0] = '\0';
    has = json.peek() == '{';
    if (!has)
        return json.skip_value(1);
    json.take('{');
    if (json.take('}'))
        return true;
    char key[LOG_VALUE_SIZE];
    do {
        if (!json.take_string(key, sizeof key) || !json.take(':'))
            return false;
        const int field = field_index(key);
        if (!(field >= 0 ? read_value(json, values[field]) : json.skip_value(2)))
            return false;
    } while (json.take(','));
    return json.take('}');
}

bool read_differs(json_cursor &json, unsigned &differs)
{
    differs = 0;
    if (json.peek() != '[')
        return json.skip_value(1);
    json.take('[');
    if (json.take(']'))
        return true;
    char key[LOG_VALUE_SIZE];
    do {
        if (json.peek() != '"') {
            if (!json.skip_value(2))
                return false;
            continue;
        }
        if (!json.take_string(key, sizeof key))
            return false;
        const int field = field_index(key);
        if (field >= 0)
            differs |= 1u << field;
    } while (json.take(','));
    return json.take(']');
}

bool read_secs(json_cursor &json, log_record &record)
{
    const char next = json.peek();
    if (next != '-' && (next < '0' || next > '9'))
        return json.skip_value(1);
    if (!json.take_number(record.secs_text, sizeof record.secs_text))
        return false;
    const char *end = record.secs_text + std::strlen(record.secs_text);
    record.has_secs = std::from_chars(record.secs_text, end, record.secs).ec == std::errc() && record.secs >= 0;
    return true;
}

// seq: digits alone, no sign, fraction or exponent, from 1 up.
bool read_seq(json_cursor &json, log_record &record)
{
    const char next = json.peek();
    if (next < '0' || next > '9')
        return json.skip_value(1);
    char text[LOG_VALUE_SIZE];
    if (!json.take_number(text, sizeof text))
        return false;
    const char *end = text + std::strlen(text);
    const auto parsed = std::from_chars(text, end, record.seq);
    record.has_seq = parsed.ec == std::errc() && parsed.ptr == end && record.seq >= 1;
    return true;
}

bool read_result(json_cursor &json, log_record &record, bool &known)
{
    char name[LOG_VALUE_SIZE];
    if (!read_text(json, name, sizeof name))
        return false;
    for (int i = 0; i < LOG_RESULT_COUNT; i++) {
        if (std::strcmp(name, LOG_RESULT_NAMES[i]) == 0) {
            record.result = static_cast<log_result>(i);
            known = true;
        }
    }
    return true;
}

bool read_member(json_cursor &json, const char *key, log_record &record, bool &known_result)
{
    if (std::strcmp(key, "time") == 0)
        return read_text(json, record.time_text, sizeof record.time_text);
    if (std::strcmp(key, "device") == 0)
        return read_text(json, record.device, sizeof record.device);
    if (std::strcmp(key, "idnum") == 0)
        return read_text(json, record.idnum, sizeof record.idnum, &record.has_idnum);
    if (std::strcmp(key, "code") == 0)
        return read_text(json, record.code, sizeof record.code);
    if (std::strcmp(key, "before") == 0)
        return read_settings(json, record.has_before, record.before);
    if (std::strcmp(key, "after") == 0)
        return read_settings(json, record.has_after, record.after);
    if (std::strcmp(key, "result") == 0)
        return read_result(json, record, known_result);
    if (std::strcmp(key, "differs") == 0)
        return read_differs(json, record.differs);
    if (std::strcmp(key, "why") == 0)
        return read_text(json, record.why, sizeof record.why);
    if (std::strcmp(key, "secs") == 0)
        return read_secs(json, record);
    if (std::strcmp(key, "seq") == 0)
        return read_seq(json, record);
    if (std::strcmp(key, "station") == 0)
        return read_text(json, record.station, sizeof record.station);
    return json.skip_value(1);
}

void clear_record(log_record &record)
{
    record.time_text[0] = record.device[0] = record.idnum[0] = record.code[0] = record.why[0] = '\0';
    record.secs_text[0] = record.station[0] = '\0';
    record.has_idnum = record.has_before = record.has_after = record.has_secs = record.has_seq = false;
    record.seq = 0;
    record.differs = 0;
    record.secs = 0;
    for (int i = 0; i < LOG_FIELD_COUNT; i++)
        record.before[i][0] = record.after[i][0] = '\0';
}

} // namespace

const char *parse_log_record(const char *line, std::size_t length, log_record &record)
{
    clear_record(record);
    json_cursor json(line, length);
    if (!json.take('{'))
        return json.at_end() ? "empty line" : "not a JSON object";
    bool known_result = false;
    if (!json.take('}')) {
        char key[LOG_VALUE_SIZE];
        do {
            if (!json.take_string(key, sizeof key) || !json.take(':') ||
                !read_member(json, key, record, known_result))
                return "not valid JSON (torn?)";
        } while (json.take(','));
        if (!json.take('}'))
            return "not valid JSON (torn?)";
    }
    if (!json.at_end())
        return "more than one JSON value";
    if (!parse_utc_time(record.time_text, std::strlen(record.time_text), record.time))
        return "no valid \"time\"";
    if (!known_result)
        return "no known \"result\"";
    return nullptr;
}
