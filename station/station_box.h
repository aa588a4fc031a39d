// One programming box at the station: its line, its units, its leaving and
// coming back. Boxes share only the audit log and its index, the screen, the
// count and the stop flag, each behind the shared lock, so each box can run
// on a thread of its own.
#pragma once

#include <atomic>

#include "audit/audit_log.h"
#include "audit/unit_index.h"
#include "session/session.h"
#include "station/station_screen.h"
#include "station/unit_count.h"

struct station_service;

enum {
    // How often a box that went away, or was not there at the start, is
    // looked for.
    BOX_RETRY_MS = 500,
};

struct station_box {
    int index;
    const station_request *request;
    // What the station's units are programmed to now: read under the shared
    // lock as each unit starts, as a reload changes it.
    const unit_origin *origin;
    session_options options;
    char device[PORT_PATH_SIZE];
    // "" for a box known by its device.
    char name[UNIT_BOX_SIZE];
    audit_log *log;
    // The log's units and orders, shared by the boxes under the shared lock.
    unit_index *units;
    station_screen *screen;
    // Set when the log or stdout failed: every box ends once it is between
    // units.
    std::atomic<bool> *stop_waiting;
    // --count, shared by the boxes.
    unit_count *count;
    // Hears the box's thread show life.
    station_service *service;
    // Several boxes: one that cannot be opened is waited for like one that
    // went away, instead of ending the shift.
    bool wait_for_first_open;
    session line;
    // The box's port opened at least once.
    bool opened;
    // Its adapter's long latency timer was said: once a run is enough.
    bool latency_said;
    // The last unit that got its verdict, as read after its write: told
    // from a new one by this.
    bool has_last;
    motor_reading last;
    // A unit held back by --count until the units in progress end, and its
    // reading when it was read before it was held.
    bool has_held_before;
    motor_reading held_before;
    // EXIT_DONE, or EXIT_FAILED (the log or stdout), EXIT_INTERRUPTED (a unit
    // was interrupted), or the exit of a box that never opened.
    int exit_code;
    bool had_fail_or_error;
};

// Serves units on the box until the shift ends; box.exit_code says how.
void serve_box(station_box &box);
