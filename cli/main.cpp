// torvactl: the Torva motor speed programmer from the command line. It owns
// the arguments, the output, the exit status and Ctrl-C; every byte on the
// wire comes from the core the window uses.
#include <cstdio>

#include "cli/console.h"
#include "cli/report.h"
#include "cli/request.h"
#include "cli/session.h"
#include "cli/shift_report.h"
#include "cli/station.h"

static int read_motor(const cli_request &request)
{
    motor_reading reading = {};
    int result = session_read(reading, stderr);
    if (result != SESSION_GO_ON)
        return result;
    if (request.json)
        print_reading_json(stdout, reading);
    else
        print_reading_text(stdout, reading);
    return EXIT_DONE;
}

static int write_motor(const cli_request &request)
{
    int result = session_write(request.values, stderr);
    if (result != SESSION_GO_ON || !request.verify)
        return result == SESSION_GO_ON ? EXIT_DONE : result;
    result = session_wait_for_sync(request.timeout_seconds, stderr);
    if (result != SESSION_GO_ON)
        return result;
    motor_reading held = {};
    result = session_read(held, stderr);
    if (result != SESSION_GO_ON)
        return result;
    if (print_verify(stdout, request.values, held))
        return EXIT_DONE;
    std::fprintf(stderr, "torvactl: the controller on %s holds other settings than were written\n", session_device());
    return EXIT_MISMATCH;
}

static int run_on_the_line(const cli_request &request, std::FILE *trace)
{
    session_options options = {request.device, request.timeout_seconds, trace,
                               !request.quiet && console_stderr_is_terminal()};
    if (request.command == CLI_STATION)
        return run_station(request, options);
    int result = session_open(options, stderr);
    if (result == SESSION_GO_ON)
        result = session_wait_for_sync(request.timeout_seconds, stderr);
    if (result == SESSION_GO_ON)
        result = request.command == CLI_READ ? read_motor(request) : write_motor(request);
    session_close();
    return result;
}

int main(int argc, char **argv)
{
    static cli_request request;
    int result = parse_command_line(argc, argv, request, stdout, stderr);
    if (result >= 0)
        return result;
    if (request.command == CLI_REPORT) {
        // The CSV's CRLF as RFC 4180 has it, not CRCRLF.
        if (request.report.format == REPORT_CSV)
            console_binary_stdout();
        return run_report(request);
    }
    if (request.command == CLI_PORTS)
        return session_list_ports(stdout, stderr);

    std::FILE *trace = nullptr;
    if (request.trace_path[0] != '\0') {
        trace = std::fopen(request.trace_path, "w");
        if (!trace) {
            std::fprintf(stderr, "torvactl: cannot write the trace file %s\n", request.trace_path);
            return EXIT_USAGE;
        }
    }
    console_catch_interrupts();
    result = run_on_the_line(request, trace);
    if (trace)
        std::fclose(trace);
    return result;
}
