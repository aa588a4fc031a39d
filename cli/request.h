// What torvactl was asked to do, checked in full before any port is opened:
// the command, the common options and the settings to write or to hold a
// station's units to.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/serial_port.h"
#include "core/settings.h"

enum cli_command { CLI_READ, CLI_WRITE, CLI_PORTS, CLI_STATION, CLI_REPORT };

enum { EXIT_DONE = 0, EXIT_MISMATCH = 1, EXIT_USAGE = 2, EXIT_FAILED = 3, EXIT_INTERRUPTED = 130 };

enum {
    CLI_PATH_SIZE = 1024,
    CLI_TIMEOUT_DEFAULT_SECONDS = 5,
    CLI_TIMEOUT_MAX_SECONDS = 3600,
    // Programming boxes one station serves.
    STATION_BOXES_MAX = 16,
};

// Settings asked for or read back; a field not given is marked as such.
// Indexes of speed follow speed_settings.
struct motor_values {
    bool has_speed[SPEED_SETTING_COUNT];
    int speed[SPEED_SETTING_COUNT];
    // null: not given
    const radio_setting *direction;
    const radio_setting *reversing;
    // A --from file gave null: the reference motor held a value no choice
    // stands for.
    bool direction_null;
    bool reversing_null;
};

enum report_format { REPORT_TEXT, REPORT_JSON, REPORT_CSV, REPORT_HTML };

// report: which logs, which of their records, and what to print.
struct report_request {
    // Into argv.
    std::vector<const char *> logs;
    bool has_since;
    bool has_until;
    // Seconds since 1970, UTC, both included.
    std::int64_t since;
    std::int64_t until;
    report_format format;
    char html_path[CLI_PATH_SIZE];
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
    // write: read back and compare after sending.
    bool verify;
    // write: what to send; station: the golden settings, all given.
    motor_values values;
    // The --from file the values came from; "" when none.
    char from_path[CLI_PATH_SIZE];
    // station: the audit log.
    char log_path[CLI_PATH_SIZE];
    // report: also device, to keep that box's records alone.
    report_request report;
};

// Parses and checks everything. Returns -1 to go on, or the exit code to end
// with: EXIT_DONE after --help or --version (printed on out), EXIT_USAGE after
// a refusal (one line already on err). Reads the --from file, opens nothing else.
int parse_command_line(int argc, const char *const *argv, cli_request &request, std::FILE *out, std::FILE *err);
