// The collector's status resources, rendered from a snapshot of the plant:
// no socket, no lock, no clock, so each can be checked on its own.
#pragma once

#include <string>

#include "broker/plant_view.h"
#include "status/status_server.h"

// GET /status.json: {"prefix", "today", "broker_up", "stations": [...]}.
std::string plant_json(const plant_snapshot &plant);
// GET /metrics: Prometheus' text format 0.0.4, every series by station.
std::string plant_metrics(const plant_snapshot &plant);
// GET /: a row per station, with the plant's figures of today above.
std::string plant_page(const plant_snapshot &plant);

// Today's units whose first record today passed, over today's units (some).
double plant_first_pass_yield(const plant_station &station);

// The status server's site for the collector: each resource from a
// snapshot of view taken for it.
status_site plant_status_site(plant_view &view);
