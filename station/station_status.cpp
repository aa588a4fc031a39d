#include "station/station_status.h"

#include <memory>

#include "station/status.h"
#include "station/status_render.h"

void read_box_statuses(void *screen, std::vector<box_status_message> &boxes)
{
    // Too big for a thread's stack to take lightly: the last records come with it.
    auto status = std::make_unique<station_status>();
    status_snapshot(*static_cast<station_screen *>(screen), *status);
    boxes.clear();
    for (int i = 0; i < status->box_count; ++i) {
        box_status box = status->boxes[i];
        const std::string json = status_box_json(box);
        // What a new message is sent for: everything but the seconds, which
        // change by themselves.
        box.secs = 0;
        boxes.push_back({box.box, json, status_box_json(box)});
    }
}
