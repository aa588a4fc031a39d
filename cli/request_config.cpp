// A config file's part in a command line: what it gives for the options the
// line leaves out, where a refusal of one of its values points, and the
// settings in force that --check prints and a reload compares.
#include <cstdlib>
#include <cstring>
#include <string>

#include "audit/json_text.h"
#include "cli/request_parsed.h"
#include "cli/values.h"
#include "session/console.h"

namespace {

std::string config_place(const parsed_arguments &parsed, int line)
{
    return parsed.config_path + ":" + std::to_string(line) + ": ";
}

// Lets placed_message check that a message starts with a whole option name, not just the first
// part of a longer name.
bool is_option_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '-';
}

// A text as TOML writes a basic string; JSON's escapes are TOML's too.
std::string toml_text(const char *text)
{
    // print_json_string adds the quotes and escapes, so WO-7 is written as "WO-7" with its quote
    // marks included.
    std::string quoted;
    print_json_string(quoted, text);
    return quoted;
}

// The value as TOML writes it for its option: the command line's ".5" or
// "007" are a number, so they are written as one.
std::string toml_value(const option_entry &option, const char *text)
{
    char number[64];
    // Only called for options that were given, so a flag always shows as true.
    if (!option.takes_value)
        return "true";
    if (option.config == CONFIG_INTEGER) {
        // Base 10 reads "007" as 7, which is then written as 7.
        std::snprintf(number, sizeof number, "%lld", std::strtoll(text, nullptr, 10));
        return number;
    }
    if (option.config == CONFIG_NUMBER) {
        // %.15g writes ".5" as 0.5 and "5.0" as 5, as TOML would write these numbers.
        std::snprintf(number, sizeof number, "%.15g", std::strtod(text, nullptr));
        return number;
    }
    return toml_text(text);
}

std::string source_of(const parsed_arguments &parsed, int line)
{
    // Only values taken from the file carry a line above 0; anything the command line gives keeps
    // 0.
    return line > 0 ? parsed.config_path + ":" + std::to_string(line) : "command line";
}

void note_boxes(const parsed_arguments &parsed, cli_request &request)
{
    // A named box is listed under boxes.NAME and an unnamed one under device, each with the line
    // of its own entry, e.g. L=/dev/ttyUSB0 gives boxes.L = "/dev/ttyUSB0".
    for (int i = 0; i < request.device_count; ++i) {
        const char *name = request.box_names[i];
        request.settings.push_back({name[0] ? std::string("boxes.") + name : std::string("device"),
                                    toml_text(request.devices[i]),
                                    source_of(parsed, parsed.devices[static_cast<std::size_t>(i)].line)});
    }
}

// What holds when an option is not given, where the run has a default.
void note_default(const option_entry &option, cli_request &request)
{
    char text[CLI_NAME_SIZE];
    // Shows whatever timeout_seconds already holds, so this must run after the timeout has been
    // set or defaulted. Other commands list no default timeout.
    if (option.name == "--timeout" && request.command == CLI_STATION) {
        std::snprintf(text, sizeof text, "%.15g", request.timeout_seconds);
        request.settings.push_back({"timeout", text, "default"});
    } else if (option.name == "--station" && console_host_name(text, sizeof text)) {
        request.settings.push_back({"station", toml_text(text), "default: the host's name"});
    } else if (option.name == "--id" && request.command == CLI_COLLECT) {
        request.settings.push_back({"id", toml_text(request.client_id), "default"});
    }
}

} // namespace

bool take_config_file(parsed_arguments &parsed, std::string &message)
{
    parsed.config_path = value_of(parsed, "--config");
    // read_config_file fills parsed.config for the chosen command; when it fails, its message is
    // passed on unchanged.
    if (!read_config_file(parsed.config_path.c_str(), parsed.command->command, parsed.config, message))
        return false;
    // An option the command line gives takes the place of the file's.
    for (const config_value &value : parsed.config.values) {
        const std::size_t i = static_cast<std::size_t>(value.option);
        if (parsed.values[i])
            continue;
        // This points into parsed.config's strings, so parsed.config must outlive parsed.values.
        // The stored line is what marks the value as coming from the file.
        parsed.values[i] = value.text.c_str();
        parsed.lines[i] = value.line;
    }
    // The file's [boxes] are used only when the command line gives no --device at all; the two
    // lists are never mixed.
    if (parsed.devices.empty()) {
        for (const config_box &box : parsed.config.boxes)
            parsed.devices.push_back({box.device.c_str(), box.name.empty() ? nullptr : box.name.c_str(), box.line});
    }
    // The broker URL in the file is used only when the command line gives none. Its line is kept
    // so that refusals and --check can point at it.
    if (parsed.command->command == CLI_COLLECT && parsed.logs.empty() && !parsed.config.broker.empty()) {
        parsed.logs.push_back(parsed.config.broker.c_str());
        parsed.broker_line = parsed.config.broker_line;
    }
    return true;
}

// Puts the option's name in front of the message only when its value came from the file, so that
// placed_message can swap that name for the file and line. Always returns false, so a caller can
// return its result directly.
bool blame_file_option(const parsed_arguments &parsed, const char *name, std::string &message)
{
    if (parsed.lines[static_cast<std::size_t>(find_option(name))] > 0)
        message = std::string(name) + ": " + message;
    return false;
}

std::string placed_message(const parsed_arguments &parsed, const std::string &message)
{
    // With no config file, nothing can point into one.
    if (parsed.config_path.empty())
        return message;
    const std::vector<option_entry> &table = option_table();
    // First pass: a message that starts with the name of an option taken from the file gets the
    // place and key instead, e.g. "--count ..." becomes "station.toml:7: count ...".
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::string &name = table[i].name;
        if (parsed.lines[i] > 0 && message.compare(0, name.size(), name) == 0 &&
            (message.size() == name.size() || !is_option_name_char(message[name.size()])))
            return config_place(parsed, parsed.lines[i]) + option_key(table[i]) + message.substr(name.size());
    }
    // Second pass: a message that quotes a value taken from the file, in either double or single
    // quotes, gets the place and key put in front of it.
    for (std::size_t i = 0; i < table.size(); ++i) {
        const char *value = parsed.values[i];
        if (parsed.lines[i] == 0 || !value || value[0] == '\0')
            continue;
        if (message.find(quote_for_message(value)) != std::string::npos ||
            message.find(quote_for_message(value, '\'')) != std::string::npos)
            return config_place(parsed, parsed.lines[i]) + option_key(table[i]) + ": " + message;
    }
    // Last pass: the broker URL lives in logs[0], not in values. A broker_line above 0 is set only
    // together with logs[0], in take_config_file.
    if (parsed.broker_line > 0 && message.find(quote_for_message(parsed.logs[0])) != std::string::npos)
        return config_place(parsed, parsed.broker_line) + CONFIG_BROKER_KEY + ": " + message;
    return message;
}

void note_settings_in_force(const parsed_arguments &parsed, cli_request &request)
{
    // Cleared first so that a reload rebuilds the list instead of adding to it. The order is the
    // broker, then the boxes, then the options in table order.
    request.settings.clear();
    if (request.command == CLI_COLLECT && !parsed.logs.empty())
        request.settings.push_back({CONFIG_BROKER_KEY, toml_text(parsed.logs[0]), source_of(parsed, parsed.broker_line)});
    if (request.command == CLI_STATION)
        note_boxes(parsed, request);
    const std::vector<option_entry> &table = option_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const option_entry &option = table[i];
        // Skips options with no config key, --device (which note_boxes has already listed), and
        // options whose command mask lacks the bit for this command's enum value.
        if (option.config == CONFIG_NO_KEY || option.name == "--device" ||
            !(option.commands & (1u << request.command)))
            continue;
        // A given option is listed with its value and where it came from; one that was not given
        // is listed only if note_default knows its default.
        if (parsed.values[i])
            request.settings.push_back(
                {option_key(option), toml_value(option, parsed.values[i]), source_of(parsed, parsed.lines[i])});
        else
            note_default(option, request);
    }
}

void print_settings_in_force(std::FILE *out, const cli_request &request)
{
    // Each line reads, e.g., count = 5  # station.toml:7.
    for (const setting_in_force &setting : request.settings)
        std::fprintf(out, "%s = %s  # %s\n", setting.key.c_str(), setting.value.c_str(), setting.source.c_str());
}
