#include "station/station_box.h"

#include <cstring>

#include "audit/line_priority.h"
#include "audit/unit_record.h"
#include "session/console.h"
#include "station/box_readings.h"
#include "station/station_service.h"

namespace {

enum {
    // While a unit sits on the line it is read again this often: a swap
    // quicker than the gap between two "*stop"s (about a second while the
    // unit answers) leaves none unanswered.
    RECHECK_SECONDS = 5,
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
    // --count: a unit waits on the line until there is room for it.
    STEP_WAIT_FOR_PLACE,
    STEP_END_OF_SHIFT,
    // A stray "ok" synced the line and nothing answered the read-back: no
    // unit came, and nothing is recorded.
    STEP_NO_UNIT,
    // The unit on the line already passed, as its log has it: it is neither
    // written nor recorded again.
    STEP_ALREADY_PROGRAMMED,
};

void say(station_box &box, const char *priority, const char *text)
{
    screen_say(*box.screen, box.index, priority, text);
}

void show(station_box &box, box_activity activity, const char *idnum = "")
{
    screen_activity(*box.screen, box.index, activity, idnum);
}

// A session call that failed says why through the screen, so the lines of
// several boxes stay apart.
int said(station_box &box, int result)
{
    if (result != SESSION_GO_ON && !console_interrupted())
        say(box, LINE_WARNING, session_last_failure(box.line));
    return result;
}

// The after is the unit's own only when it settled, names the same unit as
// the before and no "*stop" went unanswered in between: otherwise the unit
// was swapped or dropped while the settings went out, or the line garbled
// the read-backs. Returns what the line does next.
box_step judge_after(station_box &box, unit_record &record, bool settled, long quiet_before)
{
    box_step next = STEP_WAIT_FOR_UNIT;
    if (settled && !same_unit(record.before, record.after)) {
        std::snprintf(record.why, sizeof record.why,
                      "the unit changed during its write (another IDNum or Code answered the read-backs after it); "
                      "the unit on the line is programmed as a new one");
    } else if (session_quiet_count(box.line) != quiet_before) {
        std::snprintf(record.why, sizeof record.why,
                      "the line dropped during the unit's write (a \"*stop\" went unanswered); the unit on the "
                      "line is programmed as a new one");
    } else if (!settled) {
        record.has_after = false;
        std::snprintf(record.why, sizeof record.why,
                      "the read-back after the write did not settle (no two of %d read-backs agreed): check the "
                      "cable and the line; the unit is read again",
                      static_cast<int>(READINGS_TO_AGREE));
        next = STEP_WATCH_UNIT;
    } else {
        judge_unit(record, record.origin.golden);
        return STEP_WATCH_UNIT;
    }
    say(box, LINE_WARNING, record.why);
    record.result = UNIT_ERROR;
    return next;
}

// Reads (unless the before is known), writes the golden settings, reads the
// after, and fills the record; unless the unit already passed and reads
// golden, which known then says. Returns what the line does next.
box_step program_unit(station_box &box, unit_record &record, known_pass &known)
{
    session &line = box.line;
    line.writing = write_progress{};
    show(box, BOX_READING, record.has_before ? record.before.idnum : "");
    int result = SESSION_GO_ON;
    if (!record.has_before) {
        result = session_read(line, record.before, nullptr);
        if (result != SESSION_GO_ON && !session_read_was_answered(line))
            return STEP_NO_UNIT;
        record.has_before = said(box, result) == SESSION_GO_ON;
    }
    if (result == SESSION_GO_ON) {
        result = said(box, find_known_pass(line, record.origin.golden, *box.units, record.before, known));
        if (result == SESSION_GO_ON && known.found)
            return STEP_ALREADY_PROGRAMMED;
    }
    const char *idnum = record.has_before ? record.before.idnum : "";
    const long quiet_before = session_quiet_count(line);
    if (result == SESSION_GO_ON) {
        show(box, BOX_WRITING, idnum);
        result = said(box, session_write(line, record.origin.golden, nullptr));
    }
    if (result == SESSION_GO_ON) {
        show(box, BOX_VERIFYING, idnum);
        session_note_verify(line, VERIFY_RUNNING);
        result = said(box, session_wait_for_sync(line, box.request->timeout_seconds, nullptr));
    }
    bool settled = false;
    if (result == SESSION_GO_ON)
        result = said(box, settle_after(line, record.origin.golden, record, settled));
    if (result == SESSION_GO_ON) {
        session_note_verify(line, VERIFY_DONE);
        record.has_after = true;
        return judge_after(box, record, settled, quiet_before);
    }
    record.result = result == EXIT_INTERRUPTED ? UNIT_INTERRUPTED : UNIT_ERROR;
    if (result == EXIT_INTERRUPTED) {
        describe_interruption(line, record.why, sizeof record.why);
        say(box, LINE_NOTE, record.why);
    } else {
        std::snprintf(record.why, sizeof record.why, "%s", session_last_failure(line));
    }
    if (session_port_gone(line))
        return STEP_BOX_GONE;
    return result == EXIT_INTERRUPTED ? STEP_END_OF_SHIFT : STEP_WATCH_UNIT;
}

// --count: the unit takes its place, or waits on the line while the units in
// progress on other boxes may yet meet the count.
bool take_place(station_box &box, const motor_reading *known_before)
{
    console_lock();
    const bool taken = count_take_place(*box.count);
    console_unlock();
    box.has_held_before = !taken && known_before;
    if (box.has_held_before)
        box.held_before = *known_before;
    return taken;
}

// The unit's place given back with its verdict; the count met ends every box
// between units.
void give_place_back(station_box &box, bool passed)
{
    console_lock();
    const bool met = count_give_back(*box.count, passed);
    console_unlock();
    if (met)
        box.stop_waiting->store(true);
}

// The record appended and counted in one hold of the shared lock: a status
// request sees it in every figure or in none.
bool append_record(station_box &box, const unit_record &record)
{
    console_lock();
    const bool logged = audit_log_append(*box.log, record);
    if (logged) {
        tally_logged(box.screen->tally, record, box.log->seq, box.log->head,
                     static_cast<std::int64_t>(std::time(nullptr)));
        const motor_reading *named = identifying_reading(record);
        box.units->add(named ? named->idnum : "", named ? named->code : "", box.log->seq, record.result,
                       record.origin.order);
    }
    screen_count_unit(*box.screen, box.index, record);
    console_unlock();
    return logged;
}

// One unit from its answer to its synced record and its line on stdout.
box_step serve_unit(station_box &box, const motor_reading *known_before)
{
    if (!take_place(box, known_before))
        return STEP_WAIT_FOR_PLACE;
    const double answered = console_monotonic_seconds();
    unit_record record{};
    // The unit is programmed and recorded under the origin it starts with,
    // whatever a reload changes meanwhile. gmtime's result is shared by every
    // thread too.
    console_lock();
    record.origin = *box.origin;
    format_utc_time(record.time, sizeof record.time, std::time(nullptr));
    console_unlock();
    std::snprintf(record.device, sizeof record.device, "%s", box.device);
    std::snprintf(record.box, sizeof record.box, "%s", box.name);
    if (known_before) {
        record.before = *known_before;
        record.has_before = true;
    }
    known_pass known{};
    box_step next = program_unit(box, record, known);
    if (next == STEP_NO_UNIT || next == STEP_ALREADY_PROGRAMMED)
        give_place_back(box, false);
    if (next == STEP_NO_UNIT)
        return STEP_WAIT_FOR_UNIT;
    if (next == STEP_ALREADY_PROGRAMMED) {
        box.has_last = true;
        box.last = record.before;
        screen_already_programmed(*box.screen, box.index, record.before, known.seq);
        return STEP_WATCH_UNIT;
    }
    record.has_secs = true;
    record.secs = console_monotonic_seconds() - answered;
    const bool logged = append_record(box, record);
    service_test_hold("recorded", box.index);
    screen_unit(*box.screen, box.index, record);
    give_place_back(box, record.result == UNIT_PASS);
    box.had_fail_or_error = box.had_fail_or_error || record.result == UNIT_FAIL || record.result == UNIT_ERROR;
    // Only a unit that got its verdict was dealt with: one recorded as an
    // error is served again, as a new unit, once it answers cleanly.
    box.has_last = record.result == UNIT_PASS || record.result == UNIT_FAIL;
    box.last = record.after;
    const unit_result result = record.result;
    if (!logged || screen_output_failed(*box.screen)) {
        box.exit_code = EXIT_FAILED;
        box.stop_waiting->store(true);
        return STEP_END_OF_SHIFT;
    }
    if (result == UNIT_INTERRUPTED) {
        box.exit_code = EXIT_INTERRUPTED;
        return STEP_END_OF_SHIFT;
    }
    return next;
}

// After a stop that was no unit's: the box gone, or the end of the shift.
box_step after_stop(station_box &box)
{
    return session_port_gone(box.line) && !console_interrupted() && !box.stop_waiting->load() ? STEP_BOX_GONE
                                                                                               : STEP_END_OF_SHIFT;
}

box_step wait_for_unit(station_box &box)
{
    show(box, BOX_WAITING);
    // An interrupt during the tick that found the controller still comes
    // before anything is sent to it.
    if (session_wait_for_sync(box.line, -1.0, nullptr) != SESSION_GO_ON || console_interrupted() ||
        box.stop_waiting->load())
        return after_stop(box);
    return serve_unit(box, nullptr);
}

// Whatever answers now is read; the unit dealt with last, holding what it
// held, is left alone, and anything else is programmed.
box_step check_unit(station_box &box)
{
    // A unit with its verdict is still to be removed while it is read again:
    // "reading" is for a unit being served, which the operator leaves alone.
    show(box, box.has_last ? BOX_REMOVE_UNIT : BOX_READING, box.has_last ? box.last.idnum : "");
    if (session_wait_for_sync(box.line, -1.0, nullptr) != SESSION_GO_ON || box.stop_waiting->load())
        return after_stop(box);
    motor_reading reading{};
    bool changed = false;
    if (read_sitting_unit(box.line, box.has_last ? &box.last : nullptr, reading, changed) != SESSION_GO_ON)
        return session_port_gone(box.line) || console_interrupted() ? after_stop(box) : STEP_WATCH_UNIT;
    return changed ? serve_unit(box, &reading) : STEP_WATCH_UNIT;
}

box_step watch_unit(station_box &box)
{
    show(box, BOX_REMOVE_UNIT, box.has_last ? box.last.idnum : "");
    watch_outcome outcome = WATCH_STILL_THERE;
    if (session_watch(box.line, RECHECK_SECONDS, outcome, nullptr) != SESSION_GO_ON)
        return after_stop(box);
    return outcome == WATCH_LEFT ? STEP_WAIT_FOR_UNIT : STEP_CHECK_UNIT;
}

// Keeps the line while the unit waits for room under --count, and serves it
// once there is; a unit that leaves or may have been swapped meanwhile is
// seen to as ever.
box_step wait_for_place(station_box &box)
{
    show(box, BOX_HELD, box.has_held_before ? box.held_before.idnum : "");
    watch_outcome outcome = WATCH_STILL_THERE;
    for (;;) {
        if (session_watch(box.line, 1.0, outcome, nullptr) != SESSION_GO_ON)
            return after_stop(box);
        if (outcome == WATCH_LEFT)
            return STEP_WAIT_FOR_UNIT;
        if (outcome == WATCH_ANSWERED_AGAIN)
            return STEP_CHECK_UNIT;
        console_lock();
        const bool room = count_has_room(*box.count);
        console_unlock();
        if (room)
            return serve_unit(box, box.has_held_before ? &box.held_before : nullptr);
    }
}

void say_slow_adapter(station_box &box)
{
    char text[SESSION_MESSAGE_SIZE];
    if (!box.latency_said && session_slow_adapter(box.line, text, sizeof text)) {
        box.latency_said = true;
        say(box, LINE_WARNING, text);
    }
}

// The device's name comes back when the box is plugged in again; the port is
// closed meanwhile so the system can give it the same name.
box_step wait_for_box(station_box &box)
{
    char text[SESSION_MESSAGE_SIZE + 64];
    std::snprintf(text, sizeof text, "the programming box on %s went away (%s); waiting for it to come back",
                  box.device, serial_port_error_detail(box.line.port));
    say(box, LINE_WARNING, text);
    show(box, BOX_GONE);
    session_close(box.line);
    while (!console_interrupted() && !box.stop_waiting->load()) {
        console_sleep_ms(BOX_RETRY_MS);
        if (session_open(box.line, box.options, nullptr) == SESSION_GO_ON) {
            std::snprintf(text, sizeof text, "the programming box on %s is back", box.device);
            say(box, LINE_NOTE, text);
            say_slow_adapter(box);
            return STEP_CHECK_UNIT;
        }
        session_close(box.line);
    }
    return STEP_END_OF_SHIFT;
}

// A box named at the start but not there (several boxes): waited for.
bool open_box(station_box &box)
{
    int result = session_open(box.line, box.options, nullptr);
    if (result == SESSION_GO_ON)
        return true;
    const bool waited_for = box.wait_for_first_open && result != EXIT_INTERRUPTED;
    say(box, waited_for ? LINE_WARNING : result == EXIT_INTERRUPTED ? LINE_NOTE : LINE_ERROR,
        session_last_failure(box.line));
    if (!waited_for) {
        box.exit_code = result;
        return false;
    }
    show(box, BOX_GONE);
    session_close(box.line);
    while (!console_interrupted() && !box.stop_waiting->load()) {
        console_sleep_ms(BOX_RETRY_MS);
        if (session_open(box.line, box.options, nullptr) == SESSION_GO_ON)
            return true;
        session_close(box.line);
    }
    return false;
}

// Each step on the box's line, and each try to open it.
void show_life(void *box)
{
    station_box &shown = *static_cast<station_box *>(box);
    service_box_alive(*shown.service, shown.index);
}

} // namespace

void serve_box(station_box &box)
{
    box.options.device = box.device;
    box.options.stop_waiting = box.stop_waiting;
    box.options.show_life = show_life;
    box.options.life_context = &box;
    if (!open_box(box)) {
        show(box, BOX_DONE);
        return;
    }
    box.opened = true;
    say_slow_adapter(box);
    box_step step = STEP_WAIT_FOR_UNIT;
    while (step != STEP_END_OF_SHIFT) {
        switch (step) {
        case STEP_WAIT_FOR_UNIT: case STEP_NO_UNIT: step = wait_for_unit(box); break;
        case STEP_WATCH_UNIT: case STEP_ALREADY_PROGRAMMED: step = watch_unit(box); break;
        case STEP_CHECK_UNIT: step = check_unit(box); break;
        case STEP_BOX_GONE: step = wait_for_box(box); break;
        case STEP_WAIT_FOR_PLACE: step = wait_for_place(box); break;
        case STEP_END_OF_SHIFT: break;
        }
    }
    session_close(box.line);
    show(box, BOX_DONE, box.has_last ? box.last.idnum : "");
}
