#include "cli/station.h"

#include <cerrno>
#include <cstring>

#include "cli/audit.h"
#include "cli/console.h"

namespace {

struct station_tally {
    int passed;
    int failed;
    int errors;
};

std::FILE *open_audit_log(const char *path)
{
    std::FILE *log = std::fopen(path, "ab");
    if (!log) {
        std::fprintf(stderr, "torvactl: cannot open the audit log %s for appending (%s)\n", path,
                     std::strerror(errno));
        return nullptr;
    }
    // A log that cannot reach the disk would lose units silently: find out
    // before the first unit is written.
    if (!console_sync_file(log)) {
        std::fprintf(stderr, "torvactl: cannot write the audit log %s to the disk (%s)\n", path,
                     std::strerror(errno));
        std::fclose(log);
        return nullptr;
    }
    return log;
}

// Synced before the next unit, so a power cut loses at most the unit in
// progress.
bool append_record(std::FILE *log, const char *path, const unit_record &record)
{
    print_unit_json(log, record);
    if (!std::ferror(log) && console_sync_file(log))
        return true;
    std::fprintf(stderr, "torvactl: cannot write the audit log %s (%s): the station stops\n", path,
                 std::strerror(errno));
    return false;
}

void announce(const unit_record &record)
{
    print_unit_line(stdout, record);
    if ((record.result == UNIT_FAIL || record.result == UNIT_ERROR) && console_stdout_is_terminal())
        std::fputc('\a', stdout);
    std::fflush(stdout);
}

// A unit whose state cannot be read is not written: without a trusted
// "before" the log could not say what was changed, and the same line that
// garbled the read-back would carry the settings.
void program_unit(const cli_request &request, unit_record &record)
{
    int result = session_read(record.before, stderr);
    record.has_before = result == SESSION_GO_ON;
    if (result == SESSION_GO_ON)
        result = session_write(request.values, stderr);
    if (result == SESSION_GO_ON)
        result = session_wait_for_sync(request.timeout_seconds, stderr);
    if (result == SESSION_GO_ON)
        result = session_read(record.after, stderr);
    if (result == SESSION_GO_ON) {
        record.has_after = true;
        judge_unit(record, request.values);
        return;
    }
    record.result = result == EXIT_INTERRUPTED ? UNIT_INTERRUPTED : UNIT_ERROR;
    std::snprintf(record.why, sizeof record.why, "%s", session_last_failure());
}

void count(station_tally &tally, const unit_record &record)
{
    if (record.result == UNIT_PASS)
        ++tally.passed;
    else if (record.result == UNIT_FAIL)
        ++tally.failed;
    else if (record.result == UNIT_ERROR)
        ++tally.errors;
}

void print_summary(const station_tally &tally, bool interrupted_unit)
{
    std::printf("station: %d passed, %d failed, %d errors%s\n", tally.passed, tally.failed, tally.errors,
                interrupted_unit ? ", 1 interrupted" : "");
    std::fflush(stdout);
}

// Ctrl-C between units.
int end_of_shift(const station_tally &tally)
{
    print_summary(tally, false);
    return tally.failed == 0 && tally.errors == 0 ? EXIT_DONE : EXIT_MISMATCH;
}

int serve_units(const cli_request &request, std::FILE *log)
{
    station_tally tally = {};
    static unit_record record;
    for (;;) {
        if (!request.quiet)
            std::fprintf(stderr, "torvactl: waiting for a controller on %s\n", session_device());
        // An interrupt during the tick that found the controller still comes
        // before anything is sent to it.
        if (session_wait_for_sync(-1.0, stderr) != SESSION_GO_ON || console_interrupted())
            return end_of_shift(tally);

        record = unit_record{};
        format_utc_time(record.time, sizeof record.time, std::time(nullptr));
        std::snprintf(record.device, sizeof record.device, "%s", session_device());
        program_unit(request, record);
        count(tally, record);
        const bool logged = append_record(log, request.log_path, record);
        announce(record);
        if (!logged)
            return EXIT_FAILED;
        if (record.result == UNIT_INTERRUPTED) {
            print_summary(tally, true);
            return EXIT_INTERRUPTED;
        }
        // A unit that stays connected is never written twice.
        if (session_wait_for_silence(stderr) != SESSION_GO_ON)
            return end_of_shift(tally);
    }
}

} // namespace

int run_station(const cli_request &request, const session_options &options)
{
    std::FILE *log = open_audit_log(request.log_path);
    if (!log)
        return EXIT_FAILED;
    int result = session_open(options, stderr);
    if (result == SESSION_GO_ON)
        result = serve_units(request, log);
    session_close();
    if (std::fclose(log) != 0 && result != EXIT_FAILED) {
        std::fprintf(stderr, "torvactl: cannot close the audit log %s (%s)\n", request.log_path, std::strerror(errno));
        result = EXIT_FAILED;
    }
    return result;
}
