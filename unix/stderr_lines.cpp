/*
 * Reshapes one stderr line for where stderr goes: the journal keeps the line's priority or gains
 * the error one, a terminal or pipe loses it, and a plain file has it replaced by a UTC time with
 * milliseconds.
 */
#include "unix/stderr_lines.h"

#include <time.h>

#include <cstdio>

#include "audit/line_priority.h"

namespace {

// The length of the "<N>" the line starts with, syslog's priorities 0 to 7;
// 0 when it names none.
std::size_t priority_length(const std::string &line)
{
    return line.size() >= 3 && line[0] == '<' && line[1] >= '0' && line[1] <= '7' && line[2] == '>' ? 3 : 0;
}

} // namespace

std::string shape_stderr_line(stderr_form form, const std::string &line, std::time_t seconds, int milliseconds)
{
    const std::size_t priority = priority_length(line);
    if (form == STDERR_JOURNAL)
        return priority > 0 ? line : LINE_ERROR + line;
    if (form == STDERR_PLAIN)
        return line.substr(priority);
    tm utc = {};
    gmtime_r(&seconds, &utc);
    char stamp[48];
    // Seconds 0 with milliseconds 5 give "1970-01-01T00:00:00.005Z ", then the line without its
    // priority.
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, milliseconds);
    return stamp + line.substr(priority);
}
