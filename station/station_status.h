// Each box's row as one JSON object, for the retained status the station
// publishes: {"device", "step", "unit", "secs", "up", "last_unit",
// "last_result"}. unit, last_unit and last_result are null when there is
// none; secs is the time in the step; up is false while the box is gone
// or done.
#pragma once

#include <string>
#include <vector>

#include "broker/publisher.h"
#include "station/station_screen.h"

std::string box_status_json(const screen_row &row, double now);
// The publisher's status reader: context is the station_screen. The rows are
// copied under the shared lock and formatted outside it.
void read_box_statuses(void *screen, std::vector<box_status> &boxes);
