// The audit log's times: UTC, ISO 8601 to the second, as seconds since 1970.
// Its own calendar arithmetic rather than timegm, which Windows lacks.
#pragma once

#include <cstddef>
#include <cstdint>

enum { LOG_TIME_SIZE = 24 };

// "2026-12-12T20:57:19Z" exactly, as the station writes it.
bool parse_utc_time(const char *text, std::size_t length, std::int64_t &seconds);
// A bound of --since/--until: a time as above, or a date (2026-12-12). A date
// starts its day for --since and includes its whole day for --until.
bool parse_time_bound(const char *text, bool until, std::int64_t &seconds);
// The inverse of parse_utc_time; text needs LOG_TIME_SIZE bytes.
void format_log_time(std::int64_t seconds, char *text);
