#include "station/station_status.h"

#include <cstdio>
#include <cstring>

#include "audit/text_escape.h"
#include "session/console.h"

namespace {

void add_text_or_null(std::string &json, const char *key, const char *text, std::size_t length)
{
    json += ", \"";
    json += key;
    json += "\": ";
    if (length == 0) {
        json += "null";
        return;
    }
    print_json_string(json, std::string(text, length).c_str());
}

// The status row's steps: a unit held back by --count is waiting for its turn.
const char *step_name(box_activity activity)
{
    return activity == BOX_HELD ? screen_activity_name(BOX_WAITING) : screen_activity_name(activity);
}

} // namespace

std::string box_status_json(const screen_row &row, double now)
{
    std::string json = "{\"device\": ";
    print_json_string(json, row.device);
    json += ", \"step\": ";
    print_json_string(json, step_name(row.activity));
    add_text_or_null(json, "unit", row.idnum, std::strlen(row.idnum));
    char number[64];
    std::snprintf(number, sizeof number, ", \"secs\": %.1f, \"up\": %s", now > row.since ? now - row.since : 0.0,
                  row.activity == BOX_GONE || row.activity == BOX_DONE ? "false" : "true");
    json += number;
    // The row keeps "RESULT IDNUM" for the table.
    const char *space = std::strchr(row.last_result, ' ');
    const std::size_t result_length = space ? static_cast<std::size_t>(space - row.last_result)
                                            : std::strlen(row.last_result);
    const char *unit = space ? space + 1 : "";
    add_text_or_null(json, "last_unit", unit, std::strlen(unit));
    add_text_or_null(json, "last_result", row.last_result, result_length);
    json += '}';
    return json;
}

void read_box_statuses(void *screen, std::vector<box_status> &boxes)
{
    const station_screen &shown = *static_cast<const station_screen *>(screen);
    screen_row rows[STATION_BOXES_MAX];
    console_lock();
    const int count = shown.box_count;
    for (int i = 0; i < count; ++i)
        rows[i] = shown.rows[i];
    console_unlock();
    const double now = console_monotonic_seconds();
    boxes.clear();
    for (int i = 0; i < count; ++i)
        boxes.push_back({rows[i].device, box_status_json(rows[i], now), box_status_json(rows[i], rows[i].since)});
}
