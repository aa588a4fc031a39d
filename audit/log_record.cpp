/*
 * Parses one audit log line into a log_record with json_cursor. parse_log_record clears the record
 * and walks the top-level object through read_member, which hands each known key to a reader for
 * its type and skips any other value. It then checks time, result, seq and prev over the whole
 * record. A malformed value anywhere refuses the line as torn JSON; a well-formed value of another
 * type leaves most fields empty but makes seq or prev invalid.
 */
#include "audit/log_record.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audit/log_json.h"

// Index i is bit i of differs and row i of before, after and golden; the result names follow
// log_result's order, as read_result casts the index.
const char *const LOG_FIELD_KEYS[LOG_FIELD_COUNT] = {"speed_nc", "speed_n", "speed_p", "direction", "reversing"};
const char *const LOG_FIELD_LABELS[LOG_FIELD_COUNT] = {"C-NC", "C-N", "C-P", "direction", "reversing"};
const char *const LOG_RESULT_NAMES[LOG_RESULT_COUNT] = {"pass", "fail", "error", "interrupted"};

namespace {

// A text field: a string is kept, null or any other value leaves "".
bool read_text(json_cursor &json, char *out, std::size_t size, bool *present = nullptr)
{
    // Cleared first, so null or a number leaves ""; present is only ever set, for a string, and
    // clear_record resets it beforehand.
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
    // A leading '-' or digit commits to a number, so "-x" fails the line rather than becoming "";
    // depth 2 as the value sits inside before, after or golden.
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
    // All five are cleared first, so a setting not named stays "" and an empty object still sets
    // has.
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
        // A repeated key overwrites its earlier value; unknown keys are checked and thrown away.
        if (!(field >= 0 ? read_value(json, values[field]) : json.skip_value(2)))
            return false;
    } while (json.take(','));
    return json.take('}');
}

bool read_differs(json_cursor &json, unsigned &differs)
{
    // Non-string elements and unknown names are ignored: ["speed_n", 3, "reversing"] gives bits 1
    // and 4, 0x12; the continue still reaches the comma test, as in any do-while.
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
    // Anything but a number leaves has_secs false, as clear_record set it.
    if (next != '-' && (next < '0' || next > '9'))
        return json.skip_value(1);
    if (!json.take_number(record.secs_text, sizeof record.secs_text))
        return false;
    const char *end = record.secs_text + std::strlen(record.secs_text);
    // Out of double's range (1e400, 1e-400) or of a day's: a secs the
    // figures cannot use, while the rest of the record stands.
    record.has_secs = std::from_chars(record.secs_text, end, record.secs).ec == std::errc() &&
                      std::isfinite(record.secs) && record.secs >= 0 &&
                      record.secs <= static_cast<double>(LOG_SECS_MAX);
    // secs_text keeps its text even when secs is refused: "90000" is over LOG_SECS_MAX, giving
    // has_secs false, secs 0 and text "90000".
    if (!record.has_secs)
        record.secs = 0;
    return true;
}

bool read_result(json_cursor &json, log_record &record, bool &known)
{
    char name[LOG_VALUE_SIZE];
    if (!read_text(json, name, sizeof name))
        return false;
    // An unknown name leaves known as it was, so the line is refused unless another "result"
    // member names a known one.
    for (int i = 0; i < LOG_RESULT_COUNT; i++) {
        if (std::strcmp(name, LOG_RESULT_NAMES[i]) == 0) {
            record.result = static_cast<log_result>(i);
            known = true;
        }
    }
    return true;
}

// "seq": a whole number from 1, digits only. valid stays false otherwise.
bool read_seq(json_cursor &json, std::uint64_t &seq, bool &valid)
{
    const char next = json.peek();
    // A leading 0, a '-' or a string is skipped with valid left false, which parse_log_record
    // refuses as "no valid \"seq\"" since has_seq is set.
    if (next < '1' || next > '9')
        return json.skip_value(1);
    char digits[LOG_VALUE_SIZE];
    if (!json.take_number(digits, sizeof digits))
        return false;
    const char *end = digits + std::strlen(digits);
    const auto parsed = std::from_chars(digits, end, seq);
    // All digits must be consumed: "12.5" and "1e3" stop from_chars at '.' or 'e', and a value
    // past 64 bits gives out_of_range, so each is invalid.
    valid = parsed.ec == std::errc() && parsed.ptr == end;
    return true;
}

bool is_lowercase_hash(const char *text)
{
    std::size_t length = 0;
    for (; text[length] != '\0'; length++) {
        const char c = text[length];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    // Exactly 64 digits from 0-9 and a-f; an uppercase digit or any other length fails.
    return length == LOG_HASH_SIZE - 1;
}

// "prev": null, or a SHA-256 in lowercase hex. valid stays false otherwise.
bool read_prev(json_cursor &json, char (&prev)[LOG_HASH_SIZE], bool &valid)
{
    if (json.peek() != '"') {
        // null is valid and leaves prev "" from clear_record; another well-formed non-string is
        // skipped as invalid, and a malformed one fails the line.
        valid = json.take_literal("null");
        return valid || json.skip_value(1);
    }
    // One byte more than a hash, so a longer text is not cut to one.
    char text[LOG_HASH_SIZE + 1];
    if (!json.take_string(text, sizeof text))
        return false;
    valid = is_lowercase_hash(text);
    // The copy takes all LOG_HASH_SIZE bytes, terminator included.
    if (valid)
        std::memcpy(prev, text, LOG_HASH_SIZE);
    return true;
}

// What the chain's members held: each is written once, and a member that
// does not read as the station writes it makes the line no record.
struct chain_members {
    bool has_seq = false;
    bool seq_valid = false;
    bool has_prev = false;
    bool prev_valid = false;
};

bool read_run_member(json_cursor &json, const char *key, log_record &record, bool &known)
{
    // known tells read_member whether the key was one of these; when false, nothing was read and
    // the returned true is ignored.
    known = true;
    if (std::strcmp(key, "recipe") == 0)
        return read_text(json, record.recipe, sizeof record.recipe);
    if (std::strcmp(key, "golden") == 0)
        return read_settings(json, record.has_golden, record.golden);
    if (std::strcmp(key, "station") == 0)
        return read_text(json, record.station, sizeof record.station);
    if (std::strcmp(key, "order") == 0)
        return read_text(json, record.order, sizeof record.order);
    if (std::strcmp(key, "lot") == 0)
        return read_text(json, record.lot, sizeof record.lot);
    if (std::strcmp(key, "operator") == 0)
        return read_text(json, record.operator_id, sizeof record.operator_id);
    if (std::strcmp(key, "tool") == 0)
        return read_text(json, record.tool, sizeof record.tool);
    known = false;
    return true;
}

bool read_member(json_cursor &json, const char *key, log_record &record, bool &known_result, chain_members &chain)
{
    if (std::strcmp(key, "seq") == 0) {
        chain.has_seq = true;
        return read_seq(json, record.seq, chain.seq_valid);
    }
    if (std::strcmp(key, "prev") == 0) {
        chain.has_prev = true;
        return read_prev(json, record.prev, chain.prev_valid);
    }
    bool run_member = false;
    const bool read = read_run_member(json, key, record, run_member);
    if (run_member)
        return read;
    if (std::strcmp(key, "time") == 0)
        return read_text(json, record.time_text, sizeof record.time_text);
    if (std::strcmp(key, "device") == 0)
        return read_text(json, record.device, sizeof record.device);
    if (std::strcmp(key, "box") == 0)
        return read_text(json, record.box, sizeof record.box);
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
    // Unknown keys are validated and discarded, so records with new members still parse.
    return json.skip_value(1);
}

void clear_record(log_record &record)
{
    // result is not cleared: it is read only when known_result says a name matched.
    record.time_text[0] = record.device[0] = record.box[0] = record.idnum[0] = record.code[0] = record.why[0] = '\0';
    record.secs_text[0] = '\0';
    record.has_idnum = record.has_before = record.has_after = record.has_secs = false;
    record.differs = 0;
    record.secs = 0;
    for (int i = 0; i < LOG_FIELD_COUNT; i++)
        record.before[i][0] = record.after[i][0] = record.golden[i][0] = '\0';
    record.seq = 0;
    record.prev[0] = record.recipe[0] = record.station[0] = record.order[0] = '\0';
    record.lot[0] = record.operator_id[0] = record.tool[0] = '\0';
    record.has_golden = false;
}

} // namespace

const char *parse_log_record(const char *line, std::size_t length, log_record &record)
{
    clear_record(record);
    json_cursor json(line, length);
    // Only whitespace or nothing before the end gives "empty line"; any other first byte is no
    // object.
    if (!json.take('{'))
        return json.at_end() ? "empty line" : "not a JSON object";
    bool known_result = false;
    chain_members chain;
    if (!json.take('}')) {
        char key[LOG_VALUE_SIZE];
        do {
            // Members are read in the order they come; a repeated key is read again, a later text
            // replacing an earlier one.
            if (!json.take_string(key, sizeof key) || !json.take(':') ||
                !read_member(json, key, record, known_result, chain))
                return "not valid JSON (torn?)";
        } while (json.take(','));
        if (!json.take('}'))
            return "not valid JSON (torn?)";
    }
    // Whitespace after the object is allowed; any other byte counts as a second value.
    if (!json.at_end())
        return "more than one JSON value";
    // Checked only after the whole object, in this order: time, then result, seq and prev,
    // whatever order the members came in.
    if (!parse_utc_time(record.time_text, std::strlen(record.time_text), record.time))
        return "no valid \"time\"";
    if (!known_result)
        return "no known \"result\"";
    if (chain.has_seq && !chain.seq_valid)
        return "no valid \"seq\"";
    if (chain.has_prev && !chain.prev_valid)
        return "no valid \"prev\"";
    // A null or valid prev without a seq still refuses the line.
    if (!chain.has_seq && chain.has_prev)
        return "a \"prev\" without a \"seq\"";
    if (!chain.has_seq)
        record.seq = 0;
    return nullptr;
}
