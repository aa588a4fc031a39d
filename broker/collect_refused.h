// CENTRAL.refused: every message the collector did not file, kept byte for
// byte with its topic, time and reason, one JSON object a line, appended and
// synced before the message is acknowledged, as the central log is.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

enum {
    // A payload is kept whole up to this; a longer one, its start and its
    // length ("bytes").
    REFUSED_PAYLOAD_MAX = 1024 * 1024,
};

struct refused_file {
    std::FILE *file = nullptr;
    std::string path;
    // Written to since the last sync.
    bool unsynced = false;
    // The errno of the write or sync that failed; 0 while none has.
    int error = 0;
};

// "CENTRAL.refused".
std::string refused_path_of(const char *log_path);
// {"time", "topic", "reason", "why", "bytes", "payload"} without its line
// feed; time is seconds since 1970.
std::string refused_line(long long time, const char *topic, const char *reason, const std::string &why,
                         const char *payload, std::size_t length);
// Opened (made if need be) when the first refusal comes; false when it could
// not be opened or written (error says why).
bool refused_append(refused_file &refused, const std::string &line);
bool refused_sync(refused_file &refused);
void refused_close(refused_file &refused);
