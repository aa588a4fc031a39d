// What the station tells the service manager that runs it (systemd, with
// Type=notify and a watchdog), from its main loop: READY=1 once every box is
// served (its port open, or found missing and waited for) after the log was
// locked and the listener bound; a one-line STATUS= (boxes up, passed,
// failed, errors, the broker); and WATCHDOG=1 only while the main loop and
// every box's thread show life within their bound, so a stuck station is
// restarted.
#pragma once

#include <atomic>

#include "session/service_report.h"
#include "station/station_screen.h"

struct publisher;

struct station_service {
    service_report report;
    int box_count;
    // Each box's last sign of life on the monotonic clock, from its thread.
    std::atomic<double> box_alive_at[STATION_BOXES_MAX];
};

// A box's thread shows life at every step on its line (each tick, pause, byte
// read and command written) and at each try of a box that went away. When
// nothing is wrong the longest of these steps is half a second (a pause of
// the dialogue, or the wait between two tries); the bound leaves ten times
// that for what the box does not pace: the shared lock, held while other boxes
// sync their records, and a loaded machine. A stall longer than the bound but
// shorter than the watchdog's period stops the pings only for a while.
double box_life_bound_seconds(void);

// Builds with tests only (never the package's): a test holds the main loop
// while $TORVA_TEST_HOLD/main exists ("main", box -1), box N's thread at each
// step on its line while $TORVA_TEST_HOLD/box-N does ("box"), or right after
// it recorded a unit while $TORVA_TEST_HOLD/recorded-N does ("recorded"). A
// held thread shows no life. Nothing elsewhere.
void service_test_hold(const char *what, int box);

// Before the boxes' threads start.
void service_start(station_service &service, int box_count);
// From the box's own thread.
void service_box_alive(station_service &service, int box);
// Each turn of the main loop: what the service manager is to hear now.
void service_turn(station_service &service, station_screen &screen, publisher *publishing);
