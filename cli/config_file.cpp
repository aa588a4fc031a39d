#include "cli/config_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <sstream>

#include <toml.hpp>

#include "cli/request_options.h"
#include "cli/request_parsed.h"
#include "cli/values.h"

const char *const CONFIG_BROKER_KEY = "broker";

namespace {

// No key takes more than [boxes] or an array of strings; toml11's reader
// recurses once a level, so a file nested deeper is refused before it. Past
// so many brackets in all, strings and comments included, the file is refused
// too, however a string hides them: far below what overflows the stack.
const int CONFIG_DEPTH_MAX = 8;
const int CONFIG_BRACKETS_MAX = 256;

struct toml_entry {
    std::string key;
    const toml::value *value;
    int line;
};

struct config_reader {
    const char *path;
    cli_command command;
    config_settings &settings;
    std::string &message;

    bool refuse(int line, const std::string &text)
    {
        message = std::string(path) + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + text;
        return false;
    }
};

// TOML's type as a message names it: "a table".
const char *type_name(toml::value_t type)
{
    switch (type) {
    case toml::value_t::boolean: return "a boolean";
    case toml::value_t::integer: return "an integer";
    case toml::value_t::floating: return "a float";
    case toml::value_t::string: return "a string";
    case toml::value_t::array: return "an array";
    case toml::value_t::table: return "a table";
    case toml::value_t::offset_datetime:
    case toml::value_t::local_datetime:
    case toml::value_t::local_date:
    case toml::value_t::local_time: return "a date or time";
    default: return "empty";
    }
}

int line_of(const toml::value &value)
{
    return static_cast<int>(value.location().line());
}

// Skips a string that starts at text[at] (a quote), as TOML reads it; at is
// left on its last byte. Lines are counted on the way.
void skip_string(const std::string &text, std::size_t &at, int &line)
{
    const char quote = text[at];
    const bool basic = quote == '"';
    const bool multi_line = text.compare(at, 3, std::string(3, quote)) == 0;
    at += multi_line ? 3 : 1;
    for (; at < text.size(); ++at) {
        if (text[at] == '\n') {
            ++line;
            if (!multi_line)
                return;
        } else if (basic && text[at] == '\\') {
            ++at;
            line += at < text.size() && text[at] == '\n';
        } else if (text[at] == quote && (!multi_line || text.compare(at, 3, std::string(3, quote)) == 0)) {
            at += multi_line ? 2 : 0;
            return;
        }
    }
}

// The deepest nesting of brackets and braces outside strings and comments,
// and the line where it is first reached.
int deepest_nesting(const std::string &text, int &at_line)
{
    int depth = 0, deepest = 0, line = 1;
    at_line = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '\n') {
            ++line;
        } else if (c == '#') {
            while (at + 1 < text.size() && text[at + 1] != '\n')
                ++at;
        } else if (c == '"' || c == '\'') {
            skip_string(text, at, line);
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) {
                deepest = depth;
                at_line = line;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// toml11's reason, its first line without its own prefixes, printable.
std::string syntax_reason(const char *what)
{
    std::string reason(what, std::strcspn(what, "\n"));
    for (const char *prefix : {"[error] ", "toml::"}) {
        if (reason.compare(0, std::strlen(prefix), prefix) == 0)
            reason.erase(0, std::strlen(prefix));
    }
    const std::size_t function_end = reason.find(": ");
    if (function_end != std::string::npos && reason.find(' ') > function_end)
        reason.erase(0, function_end + 2);
    for (char &c : reason) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            c = '?';
    }
    return reason;
}

// A string value for a key; a NUL would cut the text short unseen.
bool take_config_string(config_reader &reader, const std::string &key, const toml::value &value, std::string &text)
{
    if (!value.is_string())
        return reader.refuse(line_of(value), key + " must be a string (in quotes), not " + type_name(value.type()));
    text = value.as_string().str;
    if (text.find('\0') != std::string::npos)
        return reader.refuse(line_of(value), key + " holds a NUL character");
    return true;
}

// The option's value as the command line would give it.
bool config_option_text(config_reader &reader, const option_entry &option, const toml_entry &entry, std::string &text,
                 bool &given)
{
    const toml::value &value = *entry.value;
    given = true;
    if (!option.takes_value) {
        if (!value.is_boolean())
            return reader.refuse(entry.line, entry.key + " must be true or false, not " + type_name(value.type()));
        given = value.as_boolean();
        return true;
    }
    char number[64];
    if (option.config == CONFIG_STRING)
        return take_config_string(reader, entry.key, value, text);
    if (value.is_integer()) {
        std::snprintf(number, sizeof number, "%lld", static_cast<long long>(value.as_integer()));
    } else if (value.is_floating() && option.config == CONFIG_NUMBER) {
        // As the command line's check reads it: an exponent, inf or nan is
        // refused there with the value shown.
        std::snprintf(number, sizeof number, "%.15g", value.as_floating());
    } else {
        return reader.refuse(entry.line, entry.key + " must be " +
                                             (option.config == CONFIG_INTEGER ? "an integer" : "a number") +
                                             " (without quotes), not " + type_name(value.type()));
    }
    text = number;
    return true;
}

// A box's key as TOML writes it: bare when it can be, else in quotes.
std::string box_key(const std::string &name)
{
    const bool bare = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
    });
    return "boxes." + (bare ? name : quote_for_message(name));
}

bool take_boxes_table(config_reader &reader, const toml_entry &entry)
{
    if (!entry.value->is_table())
        return reader.refuse(entry.line, "boxes must be a table ([boxes], then NAME = \"PORT\" lines), not " +
                                             std::string(type_name(entry.value->type())));
    std::vector<config_box> boxes;
    for (const auto &named : entry.value->as_table()) {
        config_box box{named.first, "", line_of(named.second)};
        if (!take_config_string(reader, box_key(named.first), named.second, box.device))
            return false;
        boxes.push_back(box);
    }
    // In the file's order: the screen's rows follow it.
    std::sort(boxes.begin(), boxes.end(), [](const config_box &a, const config_box &b) { return a.line < b.line; });
    reader.settings.boxes.insert(reader.settings.boxes.end(), boxes.begin(), boxes.end());
    return true;
}

bool take_device_key(config_reader &reader, const toml_entry &entry)
{
    const toml::value &value = *entry.value;
    if (!value.is_array()) {
        std::string device;
        if (!take_config_string(reader, entry.key, value, device))
            return false;
        reader.settings.boxes.push_back({"", device, entry.line});
        return true;
    }
    for (const toml::value &item : value.as_array()) {
        std::string device;
        if (!take_config_string(reader, entry.key, item, device))
            return false;
        reader.settings.boxes.push_back({"", device, line_of(item)});
    }
    return true;
}

bool take_config_entry(config_reader &reader, const toml_entry &entry, bool &had_devices, bool &had_boxes)
{
    if (reader.command == CLI_STATION && entry.key == "boxes") {
        had_boxes = true;
        return take_boxes_table(reader, entry);
    }
    if (reader.command == CLI_COLLECT && entry.key == CONFIG_BROKER_KEY) {
        reader.settings.broker_line = entry.line;
        return take_config_string(reader, entry.key, *entry.value, reader.settings.broker);
    }
    const int index = find_option("--" + entry.key);
    const std::vector<option_entry> &table = option_table();
    const option_entry *option = index >= 0 ? &table[static_cast<std::size_t>(index)] : nullptr;
    if (!option || option->config == CONFIG_NO_KEY)
        return reader.refuse(entry.line, "unknown key " + quote_for_message(entry.key, '\'') + SEE_HELP);
    if (!(option->commands & (1u << reader.command)))
        return reader.refuse(entry.line, "key " + quote_for_message(entry.key, '\'') + " does not apply to '" +
                                             (reader.command == CLI_STATION ? "station" : "collect") + "'");
    if (option->name == "--device") {
        had_devices = true;
        return take_device_key(reader, entry);
    }
    std::string text;
    bool given = false;
    if (!config_option_text(reader, *option, entry, text, given))
        return false;
    if (given)
        reader.settings.values.push_back({index, text, entry.line});
    return true;
}

bool take_config_document(config_reader &reader, const toml::value &document)
{
    std::vector<toml_entry> entries;
    for (const auto &member : document.as_table())
        entries.push_back({member.first, &member.second, line_of(member.second)});
    // The first fault in the file is the one said.
    std::sort(entries.begin(), entries.end(), [](const toml_entry &a, const toml_entry &b) { return a.line < b.line; });
    bool had_devices = false, had_boxes = false;
    for (const toml_entry &entry : entries) {
        if (!take_config_entry(reader, entry, had_devices, had_boxes))
            return false;
    }
    if (had_devices && had_boxes)
        return reader.refuse(0, "give the boxes in [boxes] or as device, not both");
    return true;
}

} // namespace

bool read_config_file(const char *path, cli_command command, config_settings &settings, std::string &message)
{
    settings = config_settings{};
    std::string text;
    if (!read_settings_bytes(path, text, message))
        return false;
    config_reader reader{path, command, settings, message};
    if (std::count(text.begin(), text.end(), '[') + std::count(text.begin(), text.end(), '{') > CONFIG_BRACKETS_MAX)
        return reader.refuse(0, "more than " + std::to_string(CONFIG_BRACKETS_MAX) +
                                    " brackets and braces in all, more than any config file takes");
    int deep_line = 0;
    if (deepest_nesting(text, deep_line) > CONFIG_DEPTH_MAX)
        return reader.refuse(deep_line, "nested deeper than any key takes");
    // Nothing of toml11's is let out: its exceptions become the refusal.
    try {
        std::istringstream stream(text);
        const toml::value document = toml::parse(stream, path);
        return take_config_document(reader, document);
    } catch (const toml::exception &error) {
        return reader.refuse(static_cast<int>(error.location().line()), "not TOML: " + syntax_reason(error.what()));
    } catch (const std::exception &error) {
        return reader.refuse(0, "not TOML: " + syntax_reason(error.what()));
    } catch (...) {
        return reader.refuse(0, "not TOML");
    }
}
