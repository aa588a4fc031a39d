// The status server's three resources, rendered from a snapshot: no socket,
// no lock, no clock, so each can be checked on its own.
#pragma once

#include <string>

#include "station/status.h"

// GET /status.json: one JSON object; what is not known yet is null.
std::string status_json(const station_status &status);
// One box's object of it, as the broker's retained status has it too.
std::string status_box_json(const box_status &box);
// GET /metrics: Prometheus' text format 0.0.4.
std::string status_metrics(const station_status &status, const char *version);
// GET /: a page that refreshes itself every 2 s, with no script and nothing
// fetched.
std::string status_page(const station_status &status, const char *version);
