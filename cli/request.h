// What torvactl was asked to do, checked in full before any port is opened:
// the command, the common options and the settings to write or to hold a
// station's units to.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "audit/sha256.h"
#include "audit/unit_record.h"
#include "broker/broker.h"
#include "core/motor_values.h"
#include "core/serial_port.h"
#include "session/exit_codes.h"
#include "report/shift_report.h"
#include "station/station.h"
#include "status/status_address.h"

enum cli_command { CLI_READ, CLI_WRITE, CLI_PORTS, CLI_STATION, CLI_REPORT, CLI_VERIFY, CLI_COLLECT };

enum {
    CLI_PATH_SIZE = 1024,
    CLI_NAME_SIZE = 257,
    CLI_TIMEOUT_DEFAULT_SECONDS = 5,
    CLI_TIMEOUT_MAX_SECONDS = 3600,
    CLI_COUNT_MAX = 1000000,
};

// verify: the logs, in the order given, and a head to find in the one log.
struct verify_request {
    std::vector<const char *> logs;
    // "" when none was given; lowercase.
    char head[SHA256_HEX_SIZE];
    // --against: the central log the one log's records are looked for in;
    // null when not given.
    const char *against;
};

// One setting of a station's or a collector's, as --check prints it.
struct setting_in_force {
    // Its key in a config file: "count", "boxes.left", ...
    std::string key;
    // As TOML writes it: "\"WO-7\"", "5", "true".
    std::string value;
    // Where it came from: "station.toml:7", "command line", "default".
    std::string source;
};

struct cli_request {
    cli_command command;
    // "": the first of the port candidates.
    char device[PORT_PATH_SIZE];
    // station: every box, in the order given (device is the first); none
    // given means the first of the port candidates.
    char devices[STATION_BOXES_MAX][PORT_PATH_SIZE];
    int device_count;
    // station: each box's short name; "" for a box known by its device.
    char box_names[STATION_BOXES_MAX][UNIT_BOX_SIZE];
    double timeout_seconds;
    // "": no trace.
    char trace_path[CLI_PATH_SIZE];
    bool quiet;
    // read: print one JSON object.
    bool json;
    // ports: each port's links, driver, serial number and latency timer.
    bool details;
    // write: read back and compare after sending.
    bool verify;
    // write: what to send; station: the golden settings, all given.
    motor_values values;
    // The --from file the values came from; "" when none.
    char from_path[CLI_PATH_SIZE];
    // station: the audit log; collect: the plant's.
    char log_path[CLI_PATH_SIZE];
    // station, collect: serve the status over HTTP (--listen) at listen_address.
    bool listen;
    status_address listen_address;
    // station --publish, collect: the broker (user, password and CA point
    // into the fields below and the environment).
    bool has_broker;
    broker_options broker;
    char broker_user[CLI_NAME_SIZE];
    char broker_ca[CLI_PATH_SIZE];
    char broker_cert[CLI_PATH_SIZE];
    char broker_key[CLI_PATH_SIZE];
    // collect: the client id its session is kept under.
    char client_id[CLI_NAME_SIZE];
    // report: also device, to keep that box's records alone.
    report_request report;
    // station: what every record says of the run. A station name of "" is
    // the host name's, filled in when the station starts.
    unit_origin origin;
    // station: end once this many units passed in the run; 0: run on.
    long count;
    verify_request verify_logs;
    // station, collect: the --config file; "" for none.
    char config_path[CLI_PATH_SIZE];
    // --check: print the settings in force and end, opening nothing.
    bool check;
    // station, collect: every setting in force, in the option table's order.
    std::vector<setting_in_force> settings;
};

// Parses and checks everything. Returns -1 to go on, or the exit code to end
// with: EXIT_DONE after --help or --version (printed on out), EXIT_USAGE after
// a refusal (one line already on err). Reads the --from file, opens nothing else.
int parse_command_line(int argc, const char *const *argv, cli_request &request, std::FILE *out, std::FILE *err);
// The same line parsed and checked again, --help and --version aside, with
// nothing printed: false with the refusal's message. A reload reads the
// config file so.
bool parse_request(int argc, const char *const *argv, cli_request &request, std::string &message);
// request.settings, one a line: "key = value  # source", as a config file
// would give them.
void print_settings_in_force(std::FILE *out, const cli_request &request);
