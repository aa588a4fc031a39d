/*
 * Checks the settings torvactl will send, whether they come from a speed typed as text or from a
 * JSON settings file. A file is first checked to be a regular file of bounded size. It is then
 * parsed with a callback that records the first top-level key seen twice. Each top-level entry
 * then goes to take_entry, which skips idnum and code, fills a speed slot, or picks a direction or
 * reversing choice from the radio table. Every refusal ends as one message naming the file and
 * key, with any user text passed through json_for_message or quote_for_message so it stays short
 * and printable.
 */
#include "cli/values.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/operator_actions.h"

namespace {

// Bytes of user text shown before a message cuts it with "..."; json_for_message and
// quote_for_message both use it.
const std::size_t QUOTE_MAX_CHARS = 60;
// Keys a settings file may carry that take_entry accepts with any value and then drops.
const char *const IGNORED_KEYS[] = {"idnum", "code"};
const char *const DIRECTION_KEY = "direction";
const char *const REVERSING_KEY = "reversing";

std::string rpm_range_text()
{
    return "a whole number of rpm from " + std::to_string(SPEED_MIN_RPM) + " to " + std::to_string(SPEED_MAX_RPM);
}

// The keys of one group in table order, joined with ", "; the result is empty when the table has
// none for the group.
std::string choices_text(setting_group group)
{
    std::string text;
    for (const radio_setting &radio : radio_settings) {
        if (radio.group != group)
            continue;
        if (!text.empty())
            text += ", ";
        text += radio.key;
    }
    return text;
}

// The keys come out in the order idnum, code, each speed key, direction, reversing; the last two
// are appended without a trailing comma.
std::string known_keys_text()
{
    std::string text;
    for (const char *key : IGNORED_KEYS)
        text += std::string(key) + ", ";
    for (const speed_setting &speed : speed_settings)
        text += std::string(speed.key) + ", ";
    return text + DIRECTION_KEY + ", " + REVERSING_KEY;
}

// The value as a message shows it. Arrays and objects are only named: the
// library dumps them recursively, and the file may nest them thousands deep.
std::string json_for_message(const nlohmann::json &value)
{
    if (value.is_structured())
        return std::string("an ") + value.type_name();
    // Dumped compactly with non-ASCII escaped, and bad UTF-8 replaced instead of thrown on, so any
    // string can be shown. The cut counts bytes of this dumped text, quotes and escapes included.
    std::string text = value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    if (text.size() > QUOTE_MAX_CHARS)
        text = text.substr(0, QUOTE_MAX_CHARS) + "...";
    return text;
}

bool rpm_in_range(long long rpm)
{
    return rpm >= SPEED_MIN_RPM && rpm <= SPEED_MAX_RPM;
}

// Accepts a decimal string or a JSON integer within the rpm range. Floats such as 1500.0, booleans
// and null are refused, and rpm is written only on success.
bool json_speed(const nlohmann::json &value, int &rpm)
{
    if (value.is_string()) {
        const std::string &text = value.get_ref<const std::string &>();
        // A string holding a NUL is refused because c_str would end at it: "1500", then a NUL,
        // then "x" would otherwise read as 1500.
        return text.find('\0') == std::string::npos && parse_rpm_text(text.c_str(), rpm);
    }
    // The library keeps non-negative numbers unsigned and negative ones signed.
    if (value.is_number_unsigned()) {
        const auto number = value.get<unsigned long long>();
        // The first test comes before the cast: an unsigned value above the largest long long,
        // such as 18446744073709551615, would turn negative in the cast and slip past a signed
        // range check.
        if (number > static_cast<unsigned long long>(SPEED_MAX_RPM) || !rpm_in_range(static_cast<long long>(number)))
            return false;
        rpm = static_cast<int>(number);
        return true;
    }
    if (value.is_number_integer()) {
        const auto number = value.get<long long>();
        if (!rpm_in_range(number))
            return false;
        rpm = static_cast<int>(number);
        return true;
    }
    return false;
}

// Null is accepted and sets radio to nullptr, meaning no choice. A string must be a key of the
// given group with no embedded NUL; an unknown key leaves radio nullptr and returns false.
bool json_radio(const nlohmann::json &value, setting_group group, const radio_setting *&radio)
{
    if (value.is_null()) {
        radio = nullptr;
        return true;
    }
    if (!value.is_string())
        return false;
    const std::string &key = value.get_ref<const std::string &>();
    if (key.find('\0') != std::string::npos)
        return false;
    radio = radio_for_key(group, key.c_str());
    return radio != nullptr;
}

int speed_index_for_key(const std::string &key)
{
    for (int i = 0; i < SPEED_SETTING_COUNT; i++) {
        if (key == speed_settings[i].key)
            return i;
    }
    return -1;
}

bool is_ignored_key(const std::string &key)
{
    for (const char *ignored : IGNORED_KEYS) {
        if (key == ignored)
            return true;
    }
    return false;
}

// Reads one settings entry into values; false with the message when refused.
bool take_entry(const std::string &key, const nlohmann::json &value, const std::string &where, motor_values &values,
                std::string &message)
{
    // Ignored keys are checked first, so idnum and code pass whatever their value, even an object.
    if (is_ignored_key(key))
        return true;
    const int speed = speed_index_for_key(key);
    if (speed >= 0) {
        // json_speed writes straight into the slot. Setting has_speed marks it as given for
        // overlay_values and any_value_given.
        if (json_speed(value, values.speed[speed])) {
            values.has_speed[speed] = true;
            return true;
        }
        message = where + "\"" + key + "\" must be " + rpm_range_text() + " (got " + json_for_message(value) + ")";
        return false;
    }
    const bool direction = key == DIRECTION_KEY;
    if (direction || key == REVERSING_KEY) {
        const setting_group group = direction ? GROUP_DIRECTION : GROUP_REVERSING;
        // Both arms of the conditional are lvalues of one type, so json_radio writes into
        // whichever field the key names. The matching _null flag then records whether the file
        // gave null explicitly.
        if (json_radio(value, group, direction ? values.direction : values.reversing)) {
            (direction ? values.direction_null : values.reversing_null) = value.is_null();
            return true;
        }
        message = where + "\"" + key + "\" must be one of " + choices_text(group) + " or null (got " +
                  json_for_message(value) + ")";
        return false;
    }
    // Reached for any other key, such as a misspelt speed key; the message lists every known key.
    message = where + "unknown key " + quote_for_message(key) + " (known: " + known_keys_text() + ")";
    return false;
}

// Line and column of a byte offset, both from 1, for a parse error message.
std::string place_in_text(const std::string &text, std::size_t byte)
{
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i + 1 < byte && i < text.size(); i++) {
        if (text[i] == '\n') {
            line++;
            column = 1;
        } else {
            column++;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

} // namespace

// Digits only, with no sign, space or point; leading zeros are allowed, and empty text is refused.
bool parse_rpm_text(const char *text, int &rpm)
{
    if (*text == '\0')
        return false;
    int value = 0;
    for (const char *c = text; *c != '\0'; c++) {
        if (!is_ascii_digit(*c))
            return false;
        // Stops growing once past the range, so no digit string overflows.
        if (value <= SPEED_MAX_RPM)
            value = value * 10 + (*c - '0');
    }
    // A digit string that stopped growing past SPEED_MAX_RPM still holds a value above it, so this
    // check refuses it; rpm is untouched on refusal.
    if (!rpm_in_range(value))
        return false;
    rpm = value;
    return true;
}

// False for a file holding only idnum, code or null choices.
bool any_value_given(const motor_values &values)
{
    for (bool given : values.has_speed) {
        if (given)
            return true;
    }
    return values.direction != nullptr || values.reversing != nullptr;
}

// Only fields given in over replace those in values. A null direction or reversing in over is a
// nullptr and leaves values unchanged, and the _null flags are not copied.
void overlay_values(motor_values &values, const motor_values &over)
{
    for (int i = 0; i < SPEED_SETTING_COUNT; i++) {
        if (over.has_speed[i]) {
            values.has_speed[i] = true;
            values.speed[i] = over.speed[i];
        }
    }
    if (over.direction)
        values.direction = over.direction;
    if (over.reversing)
        values.reversing = over.reversing;
}

bool parse_values_json(const std::string &text, const char *file_name, motor_values &values, std::string &message)
{
    const std::string where = std::string(file_name) + ": ";
    // The library keeps the last of two equal keys; a file that names a
    // setting twice is ambiguous, so it is refused instead.
    std::set<std::string> top_keys;
    std::string repeated_key;
    // Depth 1 keys are those of the top-level object, so repeats inside nested values are not
    // counted. Only the first repeat is kept for the message, and returning true keeps every
    // element.
    const auto note_repeats = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json &parsed) {
        if (event == nlohmann::json::parse_event_t::key && depth == 1 &&
            !top_keys.insert(parsed.get<std::string>()).second && repeated_key.empty())
            repeated_key = parsed.get<std::string>();
        return true;
    };
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(text, note_repeats);
    } catch (const nlohmann::json::parse_error &error) {
        message = where + "not valid JSON (" + place_in_text(text, error.byte) + ")";
        return false;
    }
    // Checked in order: invalid JSON, then a top level other than an object, then a repeated key.
    if (!document.is_object()) {
        message = where + "must hold one JSON object, as 'torvactl read --json' prints";
        return false;
    }
    if (!repeated_key.empty()) {
        message = where + "key " + quote_for_message(repeated_key) + " given more than once";
        return false;
    }
    // values is reset only after those checks pass, so an earlier refusal leaves the caller's
    // values as they were, while a refused entry leaves them partly filled. The library's default
    // object keeps keys sorted, so the alphabetically first bad key is the one reported.
    values = motor_values{};
    for (const auto &entry : document.items()) {
        if (!take_entry(entry.key(), entry.value(), where, values, message))
            return false;
    }
    return true;
}

bool read_settings_bytes(const char *path, std::string &bytes, std::string &message)
{
    // Checked before opening: a serial device named by mistake must not be
    // opened (that alone can move its lines), nor a pipe waited on.
    std::error_code error;
    // status follows symlinks, so a link is judged by its target; a missing path fails here with
    // the system's message.
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error) {
        message = std::string("cannot read ") + path + ": " + error.message();
        return false;
    }
    if (!std::filesystem::is_regular_file(status)) {
        message = std::string(path) + ": not a regular file";
        return false;
    }
    std::FILE *file = std::fopen(path, "rb");
    if (!file) {
        message = std::string("cannot read ") + path + ": " + std::strerror(errno);
        return false;
    }
    // One byte more than the limit is requested. A file of exactly 64 KiB reads whole, and any
    // longer file yields VALUES_FILE_MAX_BYTES + 1 bytes and is refused below, with no size taken
    // before reading.
    std::string text(VALUES_FILE_MAX_BYTES + 1, '\0');
    const std::size_t got = std::fread(&text[0], 1, text.size(), file);
    const bool failed = std::ferror(file) != 0;
    // errno is saved before fclose, which may change it.
    const int read_errno = errno;
    std::fclose(file);
    if (failed) {
        message = std::string("cannot read ") + path + ": " + std::strerror(read_errno);
        return false;
    }
    if (got > VALUES_FILE_MAX_BYTES) {
        message = std::string(path) + ": larger than " + std::to_string(VALUES_FILE_MAX_BYTES / 1024) +
                  " KiB, not a settings file";
        return false;
    }
    // bytes is replaced only on success.
    text.resize(got);
    bytes.swap(text);
    return true;
}

bool read_values_file(const char *path, motor_values &values, std::string &message, std::string *bytes)
{
    std::string text;
    if (!read_settings_bytes(path, text, message))
        return false;
    // The bytes are copied out before parsing, so the caller has them even when the JSON is
    // refused.
    if (bytes)
        *bytes = text;
    return parse_values_json(text, path, values, message);
}

std::string quote_for_message(const std::string &text, char quote)
{
    std::string quoted(1, quote);
    // At most QUOTE_MAX_CHARS source bytes are shown, cut before escaping. Example: a"b followed
    // by a newline becomes "a\"b\x0A"; bytes from 0x80 up are escaped one by one, so UTF-8 text
    // shows as \xNN groups.
    const std::size_t shown = text.size() < QUOTE_MAX_CHARS ? text.size() : QUOTE_MAX_CHARS;
    for (std::size_t i = 0; i < shown; i++) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte == static_cast<unsigned char>(quote) || byte == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(byte);
        } else if (byte >= 0x20 && byte < 0x7f) {
            quoted += static_cast<char>(byte);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            quoted += escaped;
        }
    }
    quoted += quote;
    if (shown < text.size())
        quoted += "...";
    return quoted;
}
