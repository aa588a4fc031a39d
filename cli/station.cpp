#include "cli/station.h"

#include <cerrno>
#include <cstring>

#include "cli/audit.h"
#include "cli/audit_log.h"
#include "cli/console.h"

namespace {

enum {
    // While a unit sits on the line it is read again this often: a swap
    // quicker than the gap between two "*stop"s (about a second while the
    // unit answers) leaves none unanswered.
    RECHECK_SECONDS = 5,
    // How often a box that went away is looked for.
    BOX_RETRY_MS = 500,
};

struct station_tally {
    int passed;
    int failed;
    int errors;
};

// What the line does next.
enum box_step {
    // Program whatever unit answers.
    STEP_WAIT_FOR_UNIT,
    // A unit was dealt with and is still on the line: watch it.
    STEP_WATCH_UNIT,
    // Something may have changed (the box came back): read whatever answers
    // and program it unless it is the unit dealt with last.
    STEP_CHECK_UNIT,
    STEP_BOX_GONE,
    STEP_END_OF_SHIFT,
};

struct station_box {
    const cli_request *request;
    session_options options;
    audit_log *log;
    session line;
    station_tally tally;
    // The last unit dealt with, as last read: told from a new one by this.
    bool has_last;
    motor_reading last;
    bool output_failed;
    int exit_code;
};

const char *device_of(const station_box &box)
{
    return session_device(box.line);
}

void say(const station_box &box, const char *text)
{
    if (!box.request->quiet)
        std::fprintf(stderr, "torvactl: %s on %s\n", text, device_of(box));
}

bool same_settings(const motor_reading &a, const motor_reading &b)
{
    for (int i = 0; i < SPEED_SETTING_COUNT; ++i) {
        if (a.speed_valid[i] != b.speed_valid[i] || (a.speed_valid[i] && a.speed[i] != b.speed[i]))
            return false;
    }
    return a.direction == b.direction && a.reversing == b.reversing;
}

bool same_unit(const motor_reading &a, const motor_reading &b)
{
    return std::strcmp(a.idnum, b.idnum) == 0 && std::strcmp(a.code, b.code) == 0;
}

void announce(station_box &box, const unit_record &record)
{
    print_unit_line(stdout, record);
    if ((record.result == UNIT_FAIL || record.result == UNIT_ERROR) && console_stdout_is_terminal())
        std::fputc('\a', stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        if (!box.output_failed)
            std::fprintf(stderr, "torvactl: cannot write the output (%s)\n", std::strerror(errno));
        box.output_failed = true;
    }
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

// The after is the unit's own only when it names the same unit as the
// before and no "*stop" went unanswered in between: otherwise the unit was
// swapped or dropped while the settings went out.
bool after_is_the_units(station_box &box, unit_record &record, long quiet_before)
{
    if (!same_unit(record.before, record.after)) {
        std::snprintf(record.why, sizeof record.why,
                      "the unit changed during its write (another IDNum or Code answered the read-back after it); "
                      "the unit on the line is programmed as a new one");
    } else if (session_quiet_count(box.line) != quiet_before) {
        std::snprintf(record.why, sizeof record.why,
                      "the line dropped during the unit's write (a \"*stop\" went unanswered); the unit on the "
                      "line is programmed as a new one");
    } else {
        return true;
    }
    std::fprintf(stderr, "torvactl: %s\n", record.why);
    record.result = UNIT_ERROR;
    return false;
}

// Reads (unless the before is known), writes the golden settings, reads the
// after, and fills the record. Returns what the line does next.
box_step program_unit(station_box &box, unit_record &record)
{
    session &line = box.line;
    line.writing = write_progress{};
    int result = record.has_before ? SESSION_GO_ON : session_read(line, record.before, stderr);
    record.has_before = result == SESSION_GO_ON;
    const long quiet_before = session_quiet_count(line);
    if (result == SESSION_GO_ON)
        result = session_write(line, box.request->values, stderr);
    if (result == SESSION_GO_ON) {
        session_note_verify(line, VERIFY_RUNNING);
        result = session_wait_for_sync(line, box.request->timeout_seconds, stderr);
    }
    if (result == SESSION_GO_ON)
        result = session_read(line, record.after, stderr);
    if (result == SESSION_GO_ON) {
        session_note_verify(line, VERIFY_DONE);
        record.has_after = true;
        if (!after_is_the_units(box, record, quiet_before))
            return STEP_WAIT_FOR_UNIT;
        judge_unit(record, box.request->values);
        return STEP_WATCH_UNIT;
    }
    record.result = result == EXIT_INTERRUPTED ? UNIT_INTERRUPTED : UNIT_ERROR;
    std::snprintf(record.why, sizeof record.why, "%s", session_last_failure(line));
    if (session_port_gone(line))
        return STEP_BOX_GONE;
    return result == EXIT_INTERRUPTED ? STEP_END_OF_SHIFT : STEP_WATCH_UNIT;
}

// One unit from its answer to its synced record and its line on stdout.
box_step serve_unit(station_box &box, const motor_reading *known_before)
{
    const double answered = console_monotonic_seconds();
    static unit_record record;
    record = unit_record{};
    format_utc_time(record.time, sizeof record.time, std::time(nullptr));
    std::snprintf(record.device, sizeof record.device, "%s", device_of(box));
    if (known_before) {
        record.before = *known_before;
        record.has_before = true;
    }
    box_step next = program_unit(box, record);
    record.has_secs = true;
    record.secs = console_monotonic_seconds() - answered;
    count(box.tally, record);
    const bool logged = audit_log_append(*box.log, record);
    announce(box, record);
    box.has_last = record.has_after || record.has_before;
    box.last = record.has_after ? record.after : record.before;
    if (!logged || box.output_failed) {
        box.exit_code = EXIT_FAILED;
        return STEP_END_OF_SHIFT;
    }
    if (record.result == UNIT_INTERRUPTED) {
        box.exit_code = EXIT_INTERRUPTED;
        return STEP_END_OF_SHIFT;
    }
    return next;
}

// After a stop that was no unit's: the box gone, or the end of the shift.
box_step after_stop(station_box &box)
{
    return session_port_gone(box.line) ? STEP_BOX_GONE : STEP_END_OF_SHIFT;
}

box_step wait_for_unit(station_box &box)
{
    say(box, "waiting for a controller");
    // An interrupt during the tick that found the controller still comes
    // before anything is sent to it.
    if (session_wait_for_sync(box.line, -1.0, nullptr) != SESSION_GO_ON || console_interrupted())
        return after_stop(box);
    return serve_unit(box, nullptr);
}

// Whatever answers now is read; the unit dealt with last, holding what it
// held, is left alone, and anything else is programmed.
box_step check_unit(station_box &box)
{
    static motor_reading reading;
    reading = motor_reading{};
    if (session_read(box.line, reading, nullptr) != SESSION_GO_ON)
        return session_port_gone(box.line) || console_interrupted() ? after_stop(box) : STEP_WATCH_UNIT;
    if (box.has_last && same_unit(reading, box.last) && same_settings(reading, box.last))
        return STEP_WATCH_UNIT;
    return serve_unit(box, &reading);
}

box_step watch_unit(station_box &box)
{
    watch_outcome outcome = WATCH_STILL_THERE;
    if (session_watch(box.line, RECHECK_SECONDS, outcome, nullptr) != SESSION_GO_ON)
        return after_stop(box);
    return outcome == WATCH_LEFT ? STEP_WAIT_FOR_UNIT : STEP_CHECK_UNIT;
}

// The device's name comes back when the box is plugged in again; the port is
// closed meanwhile so the system can give it the same name.
box_step wait_for_box(station_box &box)
{
    std::fprintf(stderr, "torvactl: the programming box on %s went away (%s); waiting for it to come back\n",
                 device_of(box), session_last_failure(box.line));
    char device[PORT_PATH_SIZE];
    std::snprintf(device, sizeof device, "%s", device_of(box));
    session_close(box.line);
    session_options options = box.options;
    options.device = device;
    while (!console_interrupted()) {
        console_sleep_ms(BOX_RETRY_MS);
        if (session_open(box.line, options, nullptr) == SESSION_GO_ON) {
            std::fprintf(stderr, "torvactl: the programming box on %s is back\n", device);
            return STEP_CHECK_UNIT;
        }
        session_close(box.line);
    }
    return STEP_END_OF_SHIFT;
}

void print_summary(const station_tally &tally, bool interrupted_unit)
{
    std::printf("station: %d passed, %d failed, %d errors%s\n", tally.passed, tally.failed, tally.errors,
                interrupted_unit ? ", 1 interrupted" : "");
}

int serve_box(station_box &box)
{
    box_step step = STEP_WAIT_FOR_UNIT;
    while (step != STEP_END_OF_SHIFT) {
        switch (step) {
        case STEP_WAIT_FOR_UNIT: step = wait_for_unit(box); break;
        case STEP_WATCH_UNIT: step = watch_unit(box); break;
        case STEP_CHECK_UNIT: step = session_wait_for_sync(box.line, -1.0, nullptr) == SESSION_GO_ON
                                         ? check_unit(box)
                                         : after_stop(box);
            break;
        case STEP_BOX_GONE: step = wait_for_box(box); break;
        case STEP_END_OF_SHIFT: break;
        }
    }
    if (box.exit_code == EXIT_FAILED)
        return EXIT_FAILED;
    if (box.exit_code != EXIT_INTERRUPTED && console_interrupted())
        std::fprintf(stderr, "torvactl: interrupted\n");
    print_summary(box.tally, box.exit_code == EXIT_INTERRUPTED);
    if (!box.output_failed && (std::fflush(stdout) != 0 || std::ferror(stdout))) {
        std::fprintf(stderr, "torvactl: cannot write the output (%s)\n", std::strerror(errno));
        return EXIT_FAILED;
    }
    if (box.exit_code == EXIT_INTERRUPTED)
        return EXIT_INTERRUPTED;
    return box.tally.failed == 0 && box.tally.errors == 0 ? EXIT_DONE : EXIT_MISMATCH;
}

} // namespace

int run_station(const cli_request &request, const session_options &options)
{
    static audit_log log;
    if (!audit_log_open(log, request.log_path))
        return EXIT_FAILED;
    static station_box box;
    box = station_box{};
    box.request = &request;
    box.options = options;
    box.log = &log;
    box.exit_code = EXIT_DONE;
    int result = session_open(box.line, options, stderr);
    if (result == SESSION_GO_ON)
        result = serve_box(box);
    session_close(box.line);
    if (!audit_log_close(log) && result != EXIT_FAILED)
        result = EXIT_FAILED;
    return result;
}
