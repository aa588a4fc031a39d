// Each box's row for the retained status the station publishes: the same
// object as in the status server's JSON, {"box", "device", "step", "unit",
// "secs", "up", "last_unit", "last_result"}, made by the same code.
#pragma once

#include <vector>

#include "broker/publisher.h"

// The publisher's status reader: context is the station_screen. The rows are
// copied under the shared lock and formatted outside it.
void read_box_statuses(void *screen, std::vector<box_status_message> &boxes);
