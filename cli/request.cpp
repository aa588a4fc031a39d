/*
 * Turns argv into a cli_request in two passes. sort_arguments files each argument: an option goes
 * by its table index into parsed.values, and --device is also collected in a list. The first bare
 * word is the command, and later bare words are logs for report, verify and collect. It then
 * refuses any option outside the command's bit in the option table. parse_request next reads the
 * values: --config, the options shared by all commands, then the command's own, where settings
 * from --from are overlaid by those on the command line. Each step puts a refusal in message and
 * returns false; parse_command_line prints it and returns EXIT_USAGE, or -1 when the request is
 * ready.
 */
#include "cli/request.h"

#include <cstring>
#include <string>
#include <vector>

#include "audit/log_time.h"
#include "cli/broker_request.h"
#include "cli/request_options.h"
#include "cli/request_parsed.h"
#include "cli/run_options.h"
#include "cli/values.h"
#include "core/operator_actions.h"

#ifndef TORVA_VERSION
// Goes into origin.tool when the build defines no TORVA_VERSION.
#define TORVA_VERSION "(version not set at build time)"
#endif

// Appended to refusals that the help text explains.
const char *const SEE_HELP = " (see 'torvactl --help')";

// Refuses an empty value and one that does not fit with its terminator: with a size of 256, at
// most 255 characters pass. path is left unchanged on refusal.
bool copy_path(const char *value, const char *option, char *path, std::size_t size, std::string &message)
{
    if (value[0] == '\0') {
        message = std::string(option) + " needs a non-empty value";
        return false;
    }
    if (std::strlen(value) >= size) {
        message = std::string(option) + " is too long (at most " + std::to_string(size - 1) + " characters)";
        return false;
    }
    std::memcpy(path, value, std::strlen(value) + 1);
    return true;
}

// Null when the option was not taken. A flag that was given reads as the empty string, because
// take_option stores "" for options that take no value.
const char *value_of(const parsed_arguments &parsed, const char *name)
{
    return parsed.values[static_cast<std::size_t>(find_option(name))];
}

namespace {

std::string shown(const char *text)
{
    return quote_for_message(text, '\'');
}

// Digits with an optional fraction ("5", "0.5", ".5"); no sign, exponent,
// space or hexadecimal, which strtod would all take.
bool parse_timeout_text(const char *text, double &seconds)
{
    double whole = 0;
    const char *c = text;
    for (; is_ascii_digit(*c); c++) {
        // Digits after the whole part passes the maximum are still read but no longer added, so a
        // long run cannot overflow; the range check below then refuses it.
        if (whole <= CLI_TIMEOUT_MAX_SECONDS)
            whole = whole * 10 + (*c - '0');
    }
    const bool had_whole = c != text;
    double fraction = 0;
    if (*c == '.') {
        c++;
        const char *fraction_start = c;
        double scale = 0.1;
        for (; is_ascii_digit(*c); c++) {
            // Each fraction digit is worth a tenth of the one before: "0.25" gives 0.2 + 0.05.
            fraction += scale * (*c - '0');
            scale /= 10;
        }
        // A point needs digits after it, so "5." is refused; ".5" passes on its fraction alone.
        if (c == fraction_start)
            return false;
    } else if (!had_whole) {
        // Neither digits nor a point: an empty value, or one that starts with some other
        // character.
        return false;
    }
    if (*c != '\0')
        return false;
    const double value = whole + fraction;
    // "0" and "0.0" are refused; exactly CLI_TIMEOUT_MAX_SECONDS is accepted.
    if (value <= 0 || value > CLI_TIMEOUT_MAX_SECONDS)
        return false;
    seconds = value;
    return true;
}

// Whether the argument after an option is another option rather than its
// value; "-5" still counts as a value, to be refused by the value's check.
bool looks_like_option(const char *arg)
{
    // "-5" and "-.5" count as values; "-x" and "--from" count as options, and a lone "-" counts as
    // a value.
    return arg[0] == '-' && arg[1] != '\0' && !is_ascii_digit(arg[1]) && arg[1] != '.';
}

bool take_option(int argc, const char *const *argv, int &at, parsed_arguments &parsed, std::string &message)
{
    const char *arg = argv[at];
    // Only long options split at the first '=': "--log=a=b" gives the name "--log" and the value
    // "a=b". A short option never splits.
    const char *equals = std::strncmp(arg, "--", 2) == 0 ? std::strchr(arg, '=') : nullptr;
    const std::string name = equals ? std::string(arg, static_cast<std::size_t>(equals - arg)) : std::string(arg);
    const int index = find_option(name);
    if (index < 0) {
        message = "unknown option " + shown(name.c_str()) + SEE_HELP;
        return false;
    }
    const option_entry &option = option_table()[static_cast<std::size_t>(index)];
    // --device may repeat. Each one is appended to devices, while values keeps only the last.
    const bool repeatable = name == "--device";
    if (parsed.values[static_cast<std::size_t>(index)] && !repeatable) {
        message = "option " + shown(name.c_str()) + " given more than once";
        return false;
    }
    const char *value = "";
    if (option.takes_value) {
        if (equals) {
            value = equals + 1;
        } else if (at + 1 < argc && !looks_like_option(argv[at + 1])) {
            value = argv[++at];
        } else {
            message = "option " + shown(name.c_str()) + " needs a value" + SEE_HELP;
            return false;
        }
    } else if (equals) {
        message = "option " + shown(name.c_str()) + " takes no value" + SEE_HELP;
        return false;
    }
    // Flags store "" here, so value_of can tell that they were given.
    parsed.values[static_cast<std::size_t>(index)] = value;
    if (repeatable)
        parsed.devices.push_back({value, nullptr, 0});
    return true;
}

bool sort_arguments(int argc, const char *const *argv, parsed_arguments &parsed, std::string &message)
{
    for (int at = 1; at < argc; at++) {
        const char *arg = argv[at];
        // A lone "-" is not an option; it is filed as a command word or a log.
        if (arg[0] == '-' && arg[1] != '\0') {
            if (!take_option(argc, argv, at, parsed, message))
                return false;
        } else if (parsed.command &&
                   (parsed.command->command == CLI_REPORT || parsed.command->command == CLI_VERIFY ||
                    parsed.command->command == CLI_COLLECT)) {
            // After the command word, report, verify and collect take any number of log names;
            // other commands refuse any further bare word.
            parsed.logs.push_back(arg);
        } else if (parsed.command) {
            message = "unexpected argument " + shown(arg) + SEE_HELP;
            return false;
        } else {
            // Only the first bare word is a command, so options may come before it.
            parsed.command = find_command(arg);
            if (!parsed.command) {
                message = shown(arg) + " is not a torvactl command" + SEE_HELP;
                return false;
            }
        }
    }
    if (!parsed.command) {
        message = std::string("no command given") + SEE_HELP;
        return false;
    }
    const std::vector<option_entry> &table = option_table();
    for (std::size_t i = 0; i < table.size(); i++) {
        // Checked only once the whole line is sorted, because the command word may come after its
        // options. Bit N of commands allows command N.
        if (parsed.values[i] && !(table[i].commands & (1u << parsed.command->command))) {
            message = "option " + shown(table[i].name.c_str()) + " does not apply to '" + parsed.command->name +
                      "'" + SEE_HELP;
            return false;
        }
    }
    return true;
}

bool take_common_options(const parsed_arguments &parsed, cli_request &request, std::string &message)
{
    if (!take_devices(parsed, request, message))
        return false;
    // report: --device keeps that box's records alone.
    request.report.device = request.device;
    if (const char *timeout = value_of(parsed, "--timeout")) {
        if (!parse_timeout_text(timeout, request.timeout_seconds)) {
            message = "--timeout must be a number of seconds above 0 and at most " +
                      std::to_string(CLI_TIMEOUT_MAX_SECONDS) + " (got " + quote_for_message(timeout) + ")";
            return false;
        }
    }
    if (const char *trace = value_of(parsed, "--trace")) {
        if (!copy_path(trace, "--trace", request.trace_path, sizeof request.trace_path, message))
            return false;
    }
    request.quiet = value_of(parsed, "--quiet") != nullptr;
    request.json = value_of(parsed, "--json") != nullptr;
    request.details = value_of(parsed, "--details") != nullptr;
    // Verify is on by default and only --no-verify turns it off.
    request.verify = value_of(parsed, "--no-verify") == nullptr;
    return true;
}

bool take_radio_option(const char *value, const char *option, setting_group group, const radio_setting *&radio,
                       std::string &message)
{
    // An absent option leaves radio as it was: null in the zeroed motor_values that take_settings
    // passes.
    if (!value)
        return true;
    radio = radio_for_key(group, value);
    if (radio)
        return true;
    message = std::string(option) + " must be one of " + choices_text(group, ", ") + " (got " +
              quote_for_message(value) + ")";
    return false;
}

// The settings the command line gives itself, before any --from file.
bool take_value_options(const parsed_arguments &parsed, motor_values &values, std::string &message)
{
    const std::vector<option_entry> &table = option_table();
    for (std::size_t i = 0; i < table.size(); i++) {
        // A speed_index of 0 or more marks a speed option, whose value goes to that slot;
        // has_speed tells a given speed from one never asked.
        const int speed = table[i].speed_index;
        if (speed < 0 || !parsed.values[i])
            continue;
        if (!parse_rpm_text(parsed.values[i], values.speed[speed])) {
            message = table[i].name + " must be a whole number of rpm from " + std::to_string(SPEED_MIN_RPM) +
                      " to " + std::to_string(SPEED_MAX_RPM) + " (got " + quote_for_message(parsed.values[i]) + ")";
            return false;
        }
        values.has_speed[speed] = true;
    }
    // --direction is checked before --reversing, so the first bad value is the one reported.
    return take_radio_option(value_of(parsed, "--direction"), "--direction", GROUP_DIRECTION, values.direction,
                             message) &&
           take_radio_option(value_of(parsed, "--reversing"), "--reversing", GROUP_REVERSING, values.reversing,
                             message);
}

// Keys of the unset fields joined by ", ", or empty when all are set. With only reversing unset,
// it gives "reversing".
std::string missing_golden_fields(const motor_values &values)
{
    std::string missing;
    const auto add = [&missing](const char *key) {
        if (!missing.empty())
            missing += ", ";
        missing += key;
    };
    for (int i = 0; i < SPEED_SETTING_COUNT; i++) {
        if (!values.has_speed[i])
            add(speed_settings[i].key);
    }
    if (!values.direction)
        add("direction");
    if (!values.reversing)
        add("reversing");
    return missing;
}

// The station's record of its run: who and what its records name, and the
// golden file's hash, pinned by --expect-recipe.
bool take_station_options(const parsed_arguments &parsed, const std::string &golden_bytes, cli_request &request,
                          std::string &message)
{
    unit_origin &origin = request.origin;
    if (!take_name_option(value_of(parsed, "--station"), "--station", origin.station, message) ||
        !take_name_option(value_of(parsed, "--order"), "--order", origin.order, message) ||
        !take_name_option(value_of(parsed, "--lot"), "--lot", origin.lot, message) ||
        !take_name_option(value_of(parsed, "--operator"), "--operator", origin.operator_id, message) ||
        !take_count_option(value_of(parsed, "--count"), request.count, message))
        return false;
    const char *expected = value_of(parsed, "--expect-recipe");
    if (!take_recipe(golden_bytes, request.from_path, expected, origin.recipe, message)) {
        // A pin that is no hash says so itself; a golden file of another hash
        // is placed at the pin.
        if (message.rfind("--expect-recipe", 0) != 0)
            blame_file_option(parsed, "--expect-recipe", message);
        return false;
    }
    // request.values already carries the command line's values over the file's, so golden is what
    // this run uses, not the file alone.
    origin.golden = request.values;
    // snprintf cuts the text to fit origin.tool.
    std::snprintf(origin.tool, sizeof origin.tool, "torvactl %s", TORVA_VERSION);
    return true;
}

bool take_listen(const char *listen, cli_request &request, std::string &message)
{
    if (!listen)
        return true;
    // A non-null answer says why no status server can run; it is checked before the address is
    // read.
    if (const char *missing = status_server_missing()) {
        message = std::string("--listen cannot be served: ") + missing;
        return false;
    }
    // request.listen is the result of parsing; message is set only when it fails.
    request.listen = parse_status_address(listen, request.listen_address);
    if (!request.listen)
        message = "--listen must be [HOST:]PORT, a port from 1 to 65535 and an IPv6 host in brackets (got " +
                  quote_for_message(listen) + ")";
    return request.listen;
}

bool take_settings(const parsed_arguments &parsed, cli_request &request, std::string &message)
{
    // Zero-initialised, so every speed starts not given and each radio starts null.
    motor_values given{};
    if (!take_value_options(parsed, given, message))
        return false;
    const char *from = value_of(parsed, "--from");
    const char *log = value_of(parsed, "--log");
    if (request.command == CLI_STATION && (!from || !log)) {
        // Names just what is missing: --log, --from, or both.
        message = std::string("station needs ") + (from ? "--log" : log ? "--from" : "--from and --log") + SEE_HELP;
        return false;
    }
    std::string golden_bytes;
    if (from) {
        if (!copy_path(from, "--from", request.from_path, sizeof request.from_path, message))
            return false;
        // golden_bytes is filled only here, so it stays empty without --from.
        if (!read_values_file(from, request.values, message, &golden_bytes))
            return blame_file_option(parsed, "--from", message);
    }
    // Lays the command line's values over the file's; without --from, request.values is still the
    // empty value from parse_request.
    overlay_values(request.values, given);
    if (request.command == CLI_WRITE) {
        // Null in a copy means the reference motor's value matched no choice:
        // writing the rest would report success with that setting never set.
        const bool direction_null = request.values.direction_null && !given.direction;
        const bool reversing_null = request.values.reversing_null && !given.reversing;
        if (direction_null || reversing_null) {
            message = std::string(from) + ": \"" + (direction_null ? "direction" : "reversing") +
                      "\" is null (the reference motor held a value no choice stands for): give --" +
                      (direction_null ? "direction" : "reversing") + " or fix the file; nothing was sent";
            return false;
        }
    }

    // Checked after the overlay, so --from alone is enough to write.
    if (request.command == CLI_WRITE && !any_value_given(request.values)) {
        message = std::string("nothing to write: give a speed, --direction, --reversing or --from") + SEE_HELP;
        return false;
    }
    if (request.command == CLI_STATION) {
        if (!copy_path(log, "--log", request.log_path, sizeof request.log_path, message) ||
            !take_listen(value_of(parsed, "--listen"), request, message))
            return false;
        // Checked after the overlay, so the command line may fill a field the golden file lacks.
        const std::string missing = missing_golden_fields(request.values);
        if (!missing.empty()) {
            message = std::string(from) + ": a golden file must give every setting; missing or null: " + missing;
            return blame_file_option(parsed, "--from", message);
        }
        return take_station_options(parsed, golden_bytes, request, message);
    }
    return true;
}

bool has_argument(int argc, const char *const *argv, const char *a, const char *b)
{
    for (int at = 1; at < argc; at++) {
        // Exact matches anywhere on the line, even after a command; "--help=x" does not match.
        if (std::strcmp(argv[at], a) == 0 || (b && std::strcmp(argv[at], b) == 0))
            return true;
    }
    return false;
}

// The command's options, in order; the first refusal ends them.
bool take_command_options(const parsed_arguments &parsed, cli_request &request, std::string &message)
{
    if (!take_common_options(parsed, request, message))
        return false;
    // report, verify and collect have their own options; every other command goes through settings
    // and then --publish.
    switch (request.command) {
    case CLI_REPORT: return take_report_options(parsed, request, message);
    case CLI_VERIFY: return take_verify_options(parsed, request, message);
    case CLI_COLLECT:
        return take_collect_options(parsed, request, message) &&
               take_listen(value_of(parsed, "--listen"), request, message);
    default:
        return take_settings(parsed, request, message) &&
               take_broker_options(value_of(parsed, "--publish"), parsed, request, message);
    }
}

} // namespace

bool parse_request(int argc, const char *const *argv, cli_request &request, std::string &message)
{
    // Each call starts from the defaults: the default timeout and verify on.
    request = cli_request{};
    request.timeout_seconds = CLI_TIMEOUT_DEFAULT_SECONDS;
    request.verify = true;
    parsed_arguments parsed;
    if (!sort_arguments(argc, argv, parsed, message))
        return false;
    request.command = parsed.command->command;
    // Read for every command; sort_arguments has already refused --check where it does not apply.
    request.check = value_of(parsed, "--check") != nullptr;
    if (const char *config = value_of(parsed, "--config")) {
        if (!copy_path(config, "--config", request.config_path, sizeof request.config_path, message) ||
            !take_config_file(parsed, message))
            return false;
    }
    if (!take_command_options(parsed, request, message)) {
        // Only refusals from the command's options go through placed_message; those from sorting
        // and --config are printed as they are.
        message = placed_message(parsed, message);
        return false;
    }
    // Only station and collect call note_settings_in_force.
    if (request.command == CLI_STATION || request.command == CLI_COLLECT)
        note_settings_in_force(parsed, request);
    return true;
}

int parse_command_line(int argc, const char *const *argv, cli_request &request, std::FILE *out, std::FILE *err)
{
    // The request is reset even when help or version ends the run.
    request = cli_request{};
    // Help and version win over anything else on the line; neither can be
    // an option's value, as looks_like_option holds them for options.
    if (has_argument(argc, argv, "-h", "--help")) {
        print_help(out);
        return EXIT_DONE;
    }
    if (has_argument(argc, argv, "--version", nullptr)) {
        print_version(out);
        return EXIT_DONE;
    }
    std::string message;
    if (!parse_request(argc, argv, request, message)) {
        std::fprintf(err, "torvactl: %s\n", message.c_str());
        return EXIT_USAGE;
    }
    // -1 tells the caller to go on and run the command; EXIT_DONE and EXIT_USAGE mean the run ends
    // here.
    return -1;
}
