/*
 * Holds the tables that the command-line parser looks things up in, and the text it prints for
 * --help and --version. The command table is a fixed array. The option table is built once, on
 * first use, from a fixed list of options followed by one option for each speed setting. An
 * option's position in that table is its index everywhere else: parsed.values, parsed.lines, and
 * the order in which the settings in force are listed. find_command and find_option search by name
 * from the start, and option_key turns an option's name into its config-file key.
 */
#include "cli/request_options.h"

#include <cstring>

#include "core/operator_actions.h"

#ifndef TORVA_VERSION
// Used when the build defines no TORVA_VERSION, so print_version always has a string to print.
#define TORVA_VERSION "(version not set at build time)"
#endif

namespace {

// Maps each command word to its enum value; find_command returns a pointer into this array, which
// lives for the whole program.
const command_entry commands[] = {
    {"read", CLI_READ},
    {"write", CLI_WRITE},
    {"ports", CLI_PORTS},
    {"station", CLI_STATION},
    {"report", CLI_REPORT},
    {"verify", CLI_VERIFY},
    {"collect", CLI_COLLECT},
};

// The speed options take their names from the settings table: speed_nc
// becomes --speed-nc.
std::vector<option_entry> make_option_table()
{
    // Each entry gives the name, whether the option takes a value, a mask of the commands that
    // accept it, the speed_settings index (-1 when it is not a speed), and, where given, how a
    // config file types it. Entries without that last field take option_entry's default. Inserting
    // or moving an entry shifts the index of every option after it, and so the order of the
    // --check output.
    std::vector<option_entry> table = {
        {"--device", true, FOR_ALL | FOR_REPORT, -1}, {"--timeout", true, FOR_ALL, -1, CONFIG_NUMBER},
        {"--trace", true, FOR_ALL, -1},      {"--quiet", false, FOR_ALL, -1},
        {"--json", false, FOR_READ | FOR_REPORT | FOR_VERIFY, -1}, {"--direction", true, FOR_WRITE, -1},
        {"--reversing", true, FOR_WRITE, -1}, {"--from", true, FOR_WRITE | FOR_STATION, -1},
        {"--no-verify", false, FOR_WRITE, -1}, {"--log", true, FOR_STATION | FOR_COLLECT, -1},
        {"--since", true, FOR_REPORT, -1},   {"--until", true, FOR_REPORT, -1},
        {"--csv", false, FOR_REPORT, -1},    {"--html", true, FOR_REPORT, -1},
        {"--station", true, FOR_STATION, -1}, {"--order", true, FOR_STATION | FOR_REPORT, -1},
        {"--lot", true, FOR_STATION | FOR_REPORT, -1}, {"--operator", true, FOR_STATION, -1},
        {"--count", true, FOR_STATION, -1, CONFIG_INTEGER}, {"--expect-recipe", true, FOR_STATION, -1},
        {"--listen", true, FOR_STATION | FOR_COLLECT, -1}, {"--head", true, FOR_VERIFY, -1},
        {"--against", true, FOR_VERIFY, -1},
        {"--publish", true, FOR_STATION, -1}, {"--mqtt-user", true, FOR_STATION | FOR_COLLECT, -1},
        {"--mqtt-ca", true, FOR_STATION | FOR_COLLECT, -1}, {"--mqtt-cert", true, FOR_STATION | FOR_COLLECT, -1},
        {"--mqtt-key", true, FOR_STATION | FOR_COLLECT, -1}, {"--id", true, FOR_COLLECT, -1},
        {"--config", true, FOR_STATION | FOR_COLLECT, -1, CONFIG_NO_KEY},
        {"--check", false, FOR_STATION | FOR_COLLECT, -1, CONFIG_NO_KEY},
        {"--details", false, FOR_PORTS, -1},
    };
    // Speed options come after all the fixed ones. Each one's speed_index links it back to
    // speed_settings[i], which is how print_help finds its label. All of them are integers in a
    // config file and are taken by write alone.
    for (int i = 0; i < SPEED_SETTING_COUNT; i++) {
        std::string name = std::string("--") + speed_settings[i].key;
        for (char &c : name) {
            // A key of speed_nc becomes --speed-nc, so option_key later gives speed-nc as its
            // config key.
            if (c == '_')
                c = '-';
        }
        table.push_back({name, true, FOR_WRITE, i, CONFIG_INTEGER});
    }
    return table;
}

} // namespace

const std::vector<option_entry> &option_table()
{
    // The table is built on the first call to this function and is shared by every caller after
    // that; the returned reference stays valid until the program exits.
    static const std::vector<option_entry> table = make_option_table();
    return table;
}

const command_entry *find_command(const char *name)
{
    // Searches by exact, case-sensitive name; an unknown command gives nullptr.
    for (const command_entry &command : commands) {
        if (std::strcmp(command.name, name) == 0)
            return &command;
    }
    return nullptr;
}

int find_option(const std::string &name)
{
    const std::vector<option_entry> &table = option_table();
    for (std::size_t i = 0; i < table.size(); i++) {
        if (table[i].name == name)
            return static_cast<int>(i);
    }
    return -1;
}

std::string option_key(const option_entry &option)
{
    // Drops the leading "--", so "--expect-recipe" becomes expect-recipe. Config files and the
    // --check output both use this as the key.
    return option.name.substr(2);
}

// Joins the keys of the group's radio settings in radio_settings order, with between after each
// one except the last; a group with no settings gives "".
std::string choices_text(setting_group group, const char *between)
{
    std::string text;
    for (const radio_setting &radio : radio_settings) {
        if (radio.group != group)
            continue;
        if (!text.empty())
            text += between;
        text += radio.key;
    }
    return text;
}

// Prints the usage text. Each numeric limit comes from its constant, so the text always states the
// same bounds that the checks enforce.
void print_help(std::FILE *out)
{
    std::fprintf(out, "usage: torvactl <command> [options]\n\n"
                      "Reads and sets a Torva motor controller through the USB-to-serial programming box.\n\n"
                      "commands:\n"
                      "  read      read the controller's settings and print them\n"
                      "              --json                one JSON object on one line, as --from takes it\n"
                      "  write     send the settings given, then read them back and compare\n");
    // Lists one line per speed option, in table order; any entry with speed_index below 0 is
    // skipped.
    for (const option_entry &option : option_table()) {
        if (option.speed_index < 0)
            continue;
        // The name plus " RPM" is formatted on its own first, so that the whole "--speed-nc RPM"
        // pads to 21 columns as a single field.
        char line[160];
        std::snprintf(line, sizeof line, "%s RPM", option.name.c_str());
        std::fprintf(out, "              %-21s %s speed, %d to %d\n", line, speed_settings[option.speed_index].label,
                     SPEED_MIN_RPM, SPEED_MAX_RPM);
    }
    // The choices come from the radio table, so adding a setting to the group adds it to the help
    // as well.
    std::fprintf(out, "              --direction %s\n", choices_text(GROUP_DIRECTION, "|").c_str());
    std::fprintf(out, "              --reversing %s\n", choices_text(GROUP_REVERSING, "|").c_str());
    // The %d fields here take, in order: the speed settings plus two, the box limit, the box name
    // limit, the name limit twice (once for --publish's station, once for order, lot and
    // operator), the default timeout and the maximum timeout. Adding or moving a %d in this text
    // means doing the same to this list.
    std::fprintf(out,
                 "              --from FILE.json      settings as 'read --json' prints them; options given\n"
                 "                                    on the command line take the place of the file's\n"
                 "              --no-verify           do not read back after sending\n"
                 "  ports     list the serial ports --device may name, the default first\n"
                 "              --details             each one's /dev/serial links, driver, serial\n"
                 "                                    number and latency timer, on lines beneath it\n"
                 "  station   set unit after unit to the golden settings, logging each\n"
                 "              --from GOLDEN.json    all %d settings, none null (required)\n"
                 "              --log AUDIT.jsonl     the audit log, one JSON line per unit, chained\n"
                 "                                    (required)\n"
                 "              --device [NAME=]PATH ...   one for each programming box, up to %d; NAME\n"
                 "                                    (1 to %d letters, digits, _ or -) is what it is called\n"
                 "              --publish mqtt[s]://HOST[:PORT]/PREFIX   send each record and each box's\n"
                 "                                    status to the plant's MQTT broker\n"
                 "              --station NAME        the station the records name (default: the host);\n"
                 "                                    with --publish 1 to %d of A-Z a-z 0-9 . _ -\n"
                 "              --order ORDER, --lot LOT, --operator ID   recorded with every unit\n"
                 "                                    (1 to %d printable ASCII characters each)\n"
                 "              --count N             end once N units passed, over all boxes\n"
                 "              --expect-recipe HEX   refuse a golden file of another SHA-256\n"
                 "              --listen [HOST:]PORT  serve the status, read-only: a page at /, /status.json\n"
                 "                                    and Prometheus /metrics (host 127.0.0.1 if not given)\n"
                 "  report LOG...  a shift's figures from audit logs, merged by time; opens no port\n"
                 "              --since TIME, --until TIME   records from, to (2026-12-12T20:57:19Z or a\n"
                 "                                    whole day, 2026-12-12)\n"
                 "              --device PATH|NAME, --order ORDER, --lot LOT   those records alone\n"
                 "              --json | --csv | --html FILE   figures as JSON, each record as a CSV\n"
                 "                                    row, or a page with charts\n"
                 "  verify LOG...  check each audit log's chain: no record edited, missing or moved;\n"
                 "            a collected log's chains, each of every station's logs on its own\n"
                 "              --head HEX            also that HEX, a head written down before or the\n"
                 "                                    collector's, is a record line of the one log\n"
                 "              --against CENTRAL.jsonl   instead: that every record of the one log,\n"
                 "                                    a station's own, is in CENTRAL byte for byte\n"
                 "              --json                the verdicts as one JSON object\n"
                 "  collect mqtt[s]://HOST[:PORT]/PREFIX   the stations' records from the broker into one\n"
                 "            audit log, each once, under the station its topic names; what is refused\n"
                 "            goes to CENTRAL.jsonl.refused; runs until Ctrl-C or SIGTERM\n"
                 "              --log CENTRAL.jsonl   the log to append to (required)\n"
                 "              --id CLIENT           the session's client id (default\n"
                 "                                    torvactl-collect-HOSTNAME)\n"
                 "              --listen [HOST:]PORT  serve the plant's status, read-only: a page of its\n"
                 "                                    stations at /, /status.json and Prometheus /metrics\n"
                 "                                    (host 127.0.0.1 if not given)\n"
                 "  with station and collect:\n"
                 "              --config FILE.toml    the options from a TOML file whose keys are their\n"
                 "                                    names (station's boxes in [boxes], collect's URL as\n"
                 "                                    broker); the command line's take the place of the\n"
                 "                                    file's. SIGUSR1 has a station re-read its order,\n"
                 "                                    lot, operator and golden file from it\n"
                 "              --check               print the settings in force and end, opening\n"
                 "                                    nothing\n"
                 "  with --publish and collect:\n"
                 "              --mqtt-user USER      log in as USER, with the password in the\n"
                 "                                    environment variable TORVA_MQTT_PASSWORD\n"
                 "              --mqtt-ca FILE        mqtts: the CA the broker's certificate must\n"
                 "                                    chain to (default: the system's)\n"
                 "              --mqtt-cert FILE --mqtt-key FILE   mqtts: log in with this client\n"
                 "                                    certificate and its key (no password on the key)\n\n"
                 "options for the commands on the line:\n"
                 "  --device PATH       the programming box's port: /dev/ttyUSB0 on Linux, COM3 on Windows\n"
                 "                      (default: the first that 'torvactl ports' lists)\n"
                 "  --timeout SECONDS   how long to wait for the controller (default %d, at most %d)\n"
                 "  --trace FILE        record the exchange with the controller in FILE\n"
                 "  --quiet             no progress lines on stderr\n"
                 "  -h, --help          show this help\n"
                 "  --version           show the version\n\n"
                 "exit codes:\n"
                 "  0    done (write: the read-back matched, unless --no-verify)\n"
                 "  1    the controller holds something other than what was asked\n"
                 "       (station: a unit failed or had an error; verify: a chain is broken,\n"
                 "       or --against: a record is missing or differs)\n"
                 "  2    bad command line or values; nothing was sent (verify, report: a log that\n"
                 "       cannot be read)\n"
                 "  3    the port or the controller failed: no device, cannot open, busy, no answer,\n"
                 "       garbled replies that did not clear, the box went away; or an output could\n"
                 "       not be written\n"
                 "  130  interrupted by Ctrl-C, SIGTERM or SIGHUP; the command in flight was finished\n",
                 SPEED_SETTING_COUNT + 2, STATION_BOXES_MAX, static_cast<int>(UNIT_BOX_NAME_MAX),
                 static_cast<int>(UNIT_NAME_MAX), static_cast<int>(UNIT_NAME_MAX),
                 CLI_TIMEOUT_DEFAULT_SECONDS, CLI_TIMEOUT_MAX_SECONDS);
}

// Prints one line of the form "torvactl VERSION", with the build's version or the fallback defined
// above.
void print_version(std::FILE *out)
{
    std::fprintf(out, "torvactl %s\n", TORVA_VERSION);
}
