// What torvactl was asked to do, checked in full before any port is opened:
// the command, the common options and the settings to write or to hold a
// station's units to.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "audit/sha256.h"
#include "audit/unit_record.h"
#include "broker/broker.h"
#include "core/motor_values.h"
#include "core/serial_port.h"
#include "session/exit_codes.h"
#include "report/shift_report.h"
#include "station/station.h"
#include "station/status_server.h"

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
};

struct cli_request {
    cli_command command;
    // "": the first of the port candidates.
    char device[PORT_PATH_SIZE];
    // station: every box, in the order given (device is the first); none
    // given means the first of the port candidates.
    char devices[STATION_BOXES_MAX][PORT_PATH_SIZE];
    int device_count;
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
    // station: serve the status over HTTP (--listen) at listen_address.
    bool listen;
    status_address listen_address;
    // station --publish, collect: the broker (user, password and CA point
    // into the fields below and the environment).
    bool has_broker;
    broker_options broker;
    char broker_user[CLI_NAME_SIZE];
    char broker_ca[CLI_PATH_SIZE];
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
};

// Parses and checks everything. Returns -1 to go on, or the exit code to end
// with: EXIT_DONE after --help or --version (printed on out), EXIT_USAGE after
// a refusal (one line already on err). Reads the --from file, opens nothing else.
int parse_command_line(int argc, const char *const *argv, cli_request &request, std::FILE *out, std::FILE *err);
