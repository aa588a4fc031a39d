// The collector's --listen: its status server, opened before the log and
// serving once the log is read, and the view of the plant it serves.
#pragma once

#include <memory>

#include "broker/collector.h"
#include "broker/plant_view.h"
#include "status/status_server.h"

struct plant_watch {
    // Null without --listen.
    std::unique_ptr<plant_view> view;
    status_server *server = nullptr;
};

// Has the address before anything else opens: false when it cannot be had
// (said on stderr); an address others can reach is said once.
bool plant_watch_open(plant_watch &watch, const collect_request &request);
// Once the log is read: serves the view from a thread of its own; false
// (said) when none started.
bool plant_watch_start(plant_watch &watch, const collect_request &request);
void plant_watch_close(plant_watch &watch);
