// What a station shows while it runs, for one box or several. One box looks
// as it always has: a line per unit on stdout, what happens on stderr. With
// several boxes, stdout on a terminal holds a live table, a row per box and
// a totals line, redrawn in place with the unit lines scrolling above it;
// elsewhere every line starts with its box. Every call takes the shared lock
// and only adds to what waits for the screen (station_output), so lines of
// different boxes never mix and no box waits on the screen; with one box the
// call then writes out what the streams take, with several the main thread
// does (screen_pump).
#pragma once

#include <cstdint>
#include <cstdio>

#include "audit/unit_record.h"
#include "station/station.h"
#include "station/station_output.h"
#include "station/status_tally.h"

struct publisher;

enum box_activity {
    BOX_WAITING,
    BOX_READING,
    BOX_WRITING,
    BOX_VERIFYING,
    BOX_REMOVE_UNIT,
    BOX_GONE,
    // --count: a unit waits until the units in progress end.
    BOX_HELD,
    BOX_DONE,
};

enum screen_mode { SCREEN_SINGLE, SCREEN_LINES, SCREEN_TABLE };

// What "remove the unit" says of the unit on the line, so a fail is never
// taken for a pass at a glance.
enum remove_kind {
    REMOVE_PLAIN,
    // "remove the unit: failed"
    REMOVE_FAILED,
    // "already programmed (seq N): remove the unit": its log had it passed.
    REMOVE_ALREADY_PROGRAMMED,
};

enum { SCREEN_IDNUM_SIZE = 24, SCREEN_RESULT_SIZE = 32, SCREEN_STEP_SIZE = 64 };

struct screen_row {
    const char *device;
    // What the box is called on every surface: its name, or its device when
    // it has none.
    const char *box;
    box_activity activity;
    char idnum[SCREEN_IDNUM_SIZE];
    double since;
    // When the last unit's line came: "remove the unit" counts from there.
    double last_unit_at;
    char last_result[SCREEN_RESULT_SIZE];
    // While the step is "remove the unit".
    remove_kind remove;
    std::uint64_t known_seq;
    int passed;
    int failed;
    int errors;
    bool interrupted;
    // The box's port is open and answering: from its first step after the
    // port opened until it went away or the box ended.
    bool up;
};

struct station_screen {
    screen_mode mode;
    bool quiet;
    // stdout is a terminal that takes escapes: a failed unit's line and row
    // are marked in bold red.
    bool marks_failures;
    int box_count;
    screen_row rows[STATION_BOXES_MAX];
    station_output output;
    // For the status server.
    station_tally tally;
    // The station's publisher, whose word the status shows; null while it
    // has none. Set and cleared under the shared lock.
    publisher *publishing;
    // The main thread's loop writes the screen out, the boxes on threads of
    // their own: always with several boxes, and with one when another thread
    // (the publisher's) has notes to add too or a reload may come, which the
    // main loop takes.
    bool main_loop_writes;
    // The most lines the live table may take; 0: two less than the terminal
    // has, read at each redraw. A table taller than the terminal could not be
    // redrawn in place: the rows that do not fit are summed up in one line.
    int table_lines_max;
};

enum screen_end {
    SCREEN_ALL_SHOWN,
    // Interrupted while stdout was not taking the last lines: they were dropped.
    SCREEN_CUT_SHORT,
    SCREEN_OUTPUT_FAILED,
};

void screen_start(station_screen &screen, const station_request &request);
// The step's name as the table shows it: "waiting", "remove the unit", ...
const char *screen_activity_name(box_activity activity);
// The row's step in full, as the table and the page show it: the name, or
// for a unit to remove, why ("remove the unit: failed").
void screen_step_text(const screen_row &row, char *text, std::size_t size);
// The box's step, and the unit it is on ("" for none).
void screen_activity(station_screen &screen, int box, box_activity activity, const char *idnum);
// A line for stderr about the box: "torvactl: TEXT" with one box,
// "torvactl: BOX: TEXT" with several. priority is what kind of line it is
// for the journal: LINE_ERROR, LINE_WARNING or LINE_NOTE
// (audit/line_priority.h).
void screen_say(station_screen &screen, int box, const char *priority, const char *text);
// A line for stderr about the whole station: "torvactl: TEXT".
void screen_note(station_screen &screen, const char *priority, const char *text);
// The unit's verdict in its box's row and counts and in the status's tally.
// The caller holds the shared lock: the hold in which the log took the
// record, so that no status request sees the log ahead of the figures.
void screen_count_unit(station_screen &screen, int box, const unit_record &record);
// The unit's line on stdout and its bell, once it is counted.
void screen_unit(station_screen &screen, int box, const unit_record &record);
// A unit the log already has as passed, the seq of its pass, left as it is:
// said on stderr, and the box's step until it is removed.
void screen_already_programmed(station_screen &screen, int box, const motor_reading &unit, std::uint64_t seq);
// Brings the table's seconds up to date; nothing in the other modes.
void screen_redraw(station_screen &screen);
// The main thread, with several boxes: writes out what the streams take, for
// up to milliseconds.
void screen_pump(station_screen &screen, unsigned milliseconds);
// The end of the shift: the table's last picture, then (with summary) a
// summary per box (with several) and in total, and last the log's head (the
// hash of its last record line; "" when it has none), written out for as long
// as stdout takes it, a short while once the run is interrupted.
screen_end screen_finish(station_screen &screen, bool summary, const char *log_head);
// Some line could not be written to stdout.
bool screen_output_failed(station_screen &screen);
