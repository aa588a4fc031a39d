// A reload while the station runs (SIGUSR1: systemctl reload): the order,
// the lot, the operator and the golden settings read again, taken for the
// units that start after it. The main thread's.
#pragma once

#include "station/station.h"
#include "station/station_screen.h"

// Re-reads through request.reload and, when the settings can be taken, puts
// them in origin under the shared lock; says on the screen what changed, or
// why nothing did (the station then goes on as it was).
void take_reload(const station_request &request, station_screen &screen, unit_origin &origin);
