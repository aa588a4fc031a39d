// torvactl: the Torva motor speed programmer from the command line. It owns
// the arguments, the output, the exit status and Ctrl-C; every byte on the
// wire comes from the core the window uses.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "audit/disk.h"
#include "broker/collector.h"
#include "cli/broker_request.h"
#include "cli/config_reload.h"
#include "cli/outputs.h"
#include "cli/reading_printer.h"
#include "cli/report_command.h"
#include "cli/request.h"
#include "cli/values.h"
#include "cli/verify_command.h"
#include "session/console.h"
#include "session/service_manager.h"
#include "session/service_report.h"
#include "session/session.h"
#include "station/station.h"

static int read_motor(session &line, const cli_request &request)
{
    motor_reading reading = {};
    int result = session_read(line, reading, stderr);
    if (result != SESSION_GO_ON)
        return result;
    if (request.json)
        print_reading_json(stdout, reading);
    else
        print_reading_text(stdout, reading);
    return EXIT_DONE;
}

static int write_motor(session &line, const cli_request &request)
{
    int result = session_write(line, request.values, stderr);
    if (result != SESSION_GO_ON || !request.verify)
        return result == SESSION_GO_ON ? EXIT_DONE : result;
    session_note_verify(line, VERIFY_RUNNING);
    result = session_wait_for_sync(line, request.timeout_seconds, stderr);
    if (result != SESSION_GO_ON)
        return result;
    motor_reading held = {};
    result = session_read(line, held, stderr);
    if (result != SESSION_GO_ON)
        return result;
    session_note_verify(line, VERIFY_DONE);
    if (print_verify(stdout, request.values, held))
        return EXIT_DONE;
    std::fprintf(stderr, "torvactl: the controller on %s holds other settings than were written\n",
                 session_device(line));
    return EXIT_MISMATCH;
}

// A reload parses the same command line again; where one can be asked for.
static config_reload reload_context;
static bool reloads;

// The station's part of the request; with no --device, the one box is the
// first of the port candidates.
static station_request station_request_of(const cli_request &request)
{
    station_request station = {};
    station.device_count = request.device_count > 0 ? request.device_count : 1;
    for (int i = 0; i < station.device_count; ++i) {
        station.devices[i] = request.devices[i][0] ? request.devices[i] : request.device;
        station.names[i] = request.box_names[i];
    }
    station.timeout_seconds = request.timeout_seconds;
    station.quiet = request.quiet;
    station.log_path = request.log_path;
    station.origin = request.origin;
    station.count = request.count;
    // With no --station the records name the machine; none when it has no name.
    if (station.origin.station[0] == '\0' &&
        !console_host_name(station.origin.station, sizeof station.origin.station))
        station.origin.station[0] = '\0';
    station.listen = request.listen ? &request.listen_address : nullptr;
    station.publish = request.has_broker ? &request.broker : nullptr;
    if (reloads)
        station.reload = {reload_station_settings, &reload_context};
    return station;
}

static int run_on_the_line(const cli_request &request, std::FILE *trace)
{
    session_options options = {request.device, request.timeout_seconds, trace,
                               !request.quiet && console_stderr_is_terminal(), false, nullptr, nullptr, nullptr};
    if (request.command == CLI_STATION)
        return run_station(station_request_of(request), options);
    static session line;
    int result = session_open(line, options, stderr);
    if (result == SESSION_GO_ON)
        result = session_wait_for_sync(line, request.timeout_seconds, stderr);
    if (result == SESSION_GO_ON)
        result = request.command == CLI_READ ? read_motor(line, request) : write_motor(line, request);
    session_close(line);
    return result;
}

// Each box is named once, and the trace and the log may not land on a
// device, least of all the port.
// Two names of one device would be two lines on one port, each unit
// programmed twice: refused before anything is opened. EXIT_USAGE after one
// line on err, -1 when each box is its own.
static int check_boxes_named_once(const cli_request &request, std::FILE *err)
{
    for (int i = 1; i < request.device_count; ++i) {
        for (int j = 0; j < i; ++j) {
            if (console_same_device(request.devices[j], request.devices[i])) {
                std::fprintf(err, "torvactl: --device %s and --device %s are the same box; name each box once\n",
                             quote_for_message(request.devices[j], '\'').c_str(),
                             quote_for_message(request.devices[i], '\'').c_str());
                return EXIT_USAGE;
            }
        }
    }
    return -1;
}

static int check_before_opening(const cli_request &request)
{
    int refused = request.command == CLI_STATION ? check_boxes_named_once(request, stderr) : -1;
    if (refused < 0 && request.trace_path[0] != '\0')
        refused = check_output_path(request.trace_path, "--trace", request.device, true, stderr);
    if (refused < 0 && request.command == CLI_STATION)
        refused = check_output_path(request.log_path, "--log", request.device, false, stderr);
    return refused;
}

static bool stop_collecting()
{
    return console_interrupted();
}

// What a service manager hears of the collector: ready once its log is
// locked and read and the broker connected or being tried again, its figures
// on the status line, and the watchdog's pings while its loop turns.
static void tell_how_collecting(const collect_counts &counts, void *report)
{
    service_report &told = *static_cast<service_report *>(report);
    static const char *const broker[] = {"connecting to the broker", "broker connected", "broker away, retrying"};
    unsigned long refused = 0;
    for (unsigned long each : counts.refused)
        refused += each;
    char status[256];
    std::snprintf(status, sizeof status, "records %lu in the log, %lu appended, %lu copies dropped, %lu refused; %s",
                  counts.known + counts.appended, counts.appended, counts.copies, refused, broker[counts.broker]);
    if (counts.broker != collect_counts::BROKER_FIRST_TRY)
        service_report_ready(told, status);
    service_report_status(told, status);
    if (console_interrupted())
        service_report_stopping(told);
    service_report_alive(told);
}

// --check: what a start would take, printed, with nothing opened.
static int print_settings(const cli_request &request)
{
    print_settings_in_force(stdout, request);
    return stdout_was_written(stderr) ? EXIT_DONE : EXIT_FAILED;
}

// Until Ctrl-C or SIGTERM, which end it with 0; 3 when its log fails.
static int collect(const cli_request &request)
{
    const int refused = check_output_path(request.log_path, "--log", "", false, stderr);
    if (refused >= 0)
        return refused;
    if (request.check)
        return print_settings(request);
    static service_report report;
    service_report_start(report);
    const collect_request collecting{request.broker,
                                     request.client_id,
                                     request.log_path,
                                     stop_collecting,
                                     request.listen ? &request.listen_address : nullptr,
                                     TORVA_VERSION,
                                     tell_how_collecting,
                                     &report};
    const collect_end end = run_collect(collecting);
    const bool written = stdout_was_written(stderr);
    return end == COLLECT_STOPPED && written ? EXIT_DONE : EXIT_FAILED;
}

int main(int argc, char **argv)
{
    console_shape_stderr();
    static cli_request request;
    // Before any thread starts: a reload asked for waits for the station's
    // loop to take it; the other commands leave it, as they have nothing to
    // re-read.
    reloads = console_catch_reload();
    int result = parse_command_line(argc, argv, request, stdout, stderr);
    if (result >= 0)
        return result;
    reload_context = {argc, argv, &request};
    if (request.has_broker && !broker_available()) {
        std::fprintf(stderr, "torvactl: this build cannot publish (it has no MQTT client); --publish and collect "
                             "need the Linux build\n");
        return EXIT_USAGE;
    }
    warn_about_broker(request, stderr);
    if (request.command == CLI_VERIFY)
        return run_verify(request);
    if (request.command == CLI_REPORT) {
        // The CSV's CRLF as RFC 4180 has it, not CRCRLF.
        if (request.report.format == REPORT_CSV)
            console_binary_stdout();
        return run_report(request);
    }
    console_catch_interrupts();
    if (request.command == CLI_COLLECT)
        return collect(request);
    if (request.command == CLI_PORTS) {
        result = session_list_ports(stdout, stderr, request.details);
        return stdout_was_written(stderr) ? result : EXIT_FAILED;
    }
    result = check_before_opening(request);
    if (result >= 0)
        return result;
    if (request.check)
        return print_settings(request);

    std::FILE *trace = nullptr;
    if (request.trace_path[0] != '\0') {
        trace = std::fopen(request.trace_path, "w");
        if (!trace) {
            std::fprintf(stderr, "torvactl: cannot write the trace file %s (%s)\n", request.trace_path,
                         std::strerror(errno));
            return EXIT_USAGE;
        }
    }
    result = run_on_the_line(request, trace);
    if (trace && std::fclose(trace) != 0 && result != EXIT_FAILED) {
        std::fprintf(stderr, "torvactl: cannot write the trace file %s (%s)\n", request.trace_path,
                     std::strerror(errno));
        result = EXIT_FAILED;
    }
    // Whatever the run's verdict, a result that did not reach stdout is a
    // failure: a script that stores it relies on the status.
    if (!stdout_was_written(stderr))
        result = EXIT_FAILED;
    return result;
}
