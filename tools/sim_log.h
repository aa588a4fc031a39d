// torva_sim's JSON event log: one object per line, times first.
#pragma once

#include <cstdio>

#include <nlohmann/json.hpp>

// Seconds of CLOCK_MONOTONIC, the clock of every time in the log.
double now_secs();

class event_log {
public:
    explicit event_log(FILE *out) : out_(out) {}

    // Starts an event line; the caller adds fields and passes it to write().
    static nlohmann::ordered_json event(double t, const char *name);

    void write(nlohmann::ordered_json line);

private:
    FILE *out_;
};
